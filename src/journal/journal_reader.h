// Reading a journal back: its whole records in order, with the stretches that could not be read
// and what they were (journal_format.h tells how the reader finds the records after one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/journal/journal_format.h"

namespace sptavrel::journal {

struct Record {
  RecordType type;
  std::string payload;
  size_t offset;  // where the record starts in the file
  size_t Size() const { return kHeaderSize + payload.size(); }
};

// Bytes that are not a whole, intact record.
struct Gap {
  size_t offset = 0;
  size_t bytes = 0;
};

struct Contents {
  std::vector<Record> records;  // the header record included
  // Stretches with intact records after them: damage, never the trace of a crash.
  std::vector<Gap> gaps;
  // The stretch after the last intact record (0: the file ends with a whole record).
  size_t dropped_bytes = 0;
  // Whether that stretch is what a crash or a full disk leaves of a last write (a record cut
  // short, or zeros where the file system had not yet written the data), rather than damage.
  bool tail_torn = true;
  // The generation the header names; 0 for a file without one (of an earlier version, or
  // empty).
  uint64_t generation = 0;
  bool has_header = false;
};

Contents ParseJournal(std::string_view bytes);

// One intact record as it lies in the bytes walked: its payload and its whole bytes are views
// into them, valid while the walk is told of it.
struct RecordView {
  RecordType type;
  std::string_view payload;
  size_t offset;           // where the record starts
  std::string_view bytes;  // the whole record, its header included
};

// The bytes of a journal as a walk asks for them. A view stays valid until the next call.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual size_t Length() const = 0;
  // The bytes from `offset`, `size` of them or fewer where the journal ends.
  virtual std::string_view At(size_t offset, size_t size) = 0;
};

// Bytes held whole.
class ViewSource : public ByteSource {
 public:
  explicit ViewSource(std::string_view bytes) : bytes_(bytes) {}
  size_t Length() const override { return bytes_.size(); }
  std::string_view At(size_t offset, size_t size) override { return bytes_.substr(offset, size); }

 private:
  std::string_view bytes_;
};

// Every whole, intact record, in order, as ParseJournal finds them, without copying their
// payloads; `gap`, when set, is told of each stretch of damage stepped over. Returns where the
// last intact record ends. The walk only goes forward, so a source may hold a part at a time.
size_t WalkRecords(ByteSource& bytes, const std::function<void(const RecordView&)>& record,
                   const std::function<void(const Gap&)>& gap = nullptr);
size_t WalkRecords(std::string_view bytes, const std::function<void(const RecordView&)>& record,
                   const std::function<void(const Gap&)>& gap = nullptr);

// The payload of a header record for `generation`, and back (nullopt: not a header's payload).
std::string EncodeHeader(uint64_t generation);
std::optional<uint64_t> DecodeHeader(std::string_view payload);

}  // namespace sptavrel::journal
