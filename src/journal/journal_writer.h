// Appending to a journal file that one writer holds for its whole life.
//
// The writer takes an exclusive flock on the file when it opens it and keeps it until it is
// destroyed, so that a second process (or a second writer in this one) that opens the same file
// is refused instead of writing beside it. Each record is one write(2) to a file opened with
// O_APPEND: a crash leaves at most one torn record, at the end. Not thread-safe.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "src/journal/journal_format.h"

namespace sptavrel::journal {

class JournalError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

class JournalWriter {
 public:
  // Opens `path` (created with mode 0600) and locks it without waiting. Throws JournalError,
  // naming the file and, where the system tells, the process that holds the lock; also for a
  // file that is a link, has other links or belongs to a user this process does not trust
  // (platform/fs/trusted_file.h), which is left as it is.
  explicit JournalWriter(std::string path);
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
  size_t Size() const { return size_; }

 private:
  std::string path_;
  int fd_ = -1;
  size_t size_ = 0;
};

}  // namespace sptavrel::journal
