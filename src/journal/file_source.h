// A journal file read for a walk a part at a time, so that walking a large journal holds about a
// chunk of it in memory instead of the whole file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/env/locked_file.h"
#include "src/journal/journal_reader.h"

namespace sptavrel::journal {

class FileSource : public ByteSource {
 public:
  static constexpr size_t kDefaultChunk = 1 << 20;

  // The file's first `length` bytes (what its writer knows of), read `chunk` bytes at a time.
  FileSource(LockedFile& file, size_t length, size_t chunk = kDefaultChunk)
      : file_(file), length_(length), chunk_(chunk) {}

  size_t Length() const override { return length_; }
  // Reads again from `offset` when the bytes asked for are not all held. Throws FileError, also
  // when the file is shorter than its length.
  std::string_view At(size_t offset, size_t size) override;

 private:
  LockedFile& file_;
  const size_t length_;
  const size_t chunk_;
  std::string held_;  // the bytes from held_from_
  size_t held_from_ = 0;
};

}  // namespace sptavrel::journal
