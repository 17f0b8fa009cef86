// Appending to a journal file that one writer holds for its whole life.
//
// The writer opens its file through Env (a real file, locked with an exclusive flock, unless a
// test puts another file layer in between) and keeps it until it is destroyed, so that a second
// process (or a second writer in this one) that opens the same file is refused instead of
// writing beside it. Each record is one append: a crash leaves at most one torn record, at the
// end. Not thread-safe.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/env/env.h"
#include "src/journal/journal_format.h"

namespace sptavrel::journal {

// A journal that cannot be opened, read or written: the file layer's own error.
using JournalError = FileError;

class JournalWriter {
 public:
  // Opens `path` (created with mode 0600) and locks it without waiting. Throws JournalError,
  // naming the file and, where the system tells, the process that holds the lock.
  JournalWriter(Env& env, std::string path);
  ~JournalWriter();
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // The file as it stands, records written by earlier writers included.
  std::string ReadAll() const;
  // Throws JournalError when the record cannot be written whole.
  void Append(RecordType type, std::string_view payload);
  // Makes what was appended durable (fdatasync). Throws JournalError.
  void Sync();
  // Cuts the file to its first `size` bytes (0: empties it). Throws JournalError.
  void TruncateTo(size_t size);
  void Clear() { TruncateTo(0); }
  const std::string& Path() const { return path_; }
  // The file's length as this writer knows it (what it found plus what it appended).
  size_t Size() const { return file_->Size(); }

 private:
  std::string path_;
  std::unique_ptr<LockedFile> file_;
};

}  // namespace sptavrel::journal
