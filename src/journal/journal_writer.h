// Appending to a journal file that one writer holds for its whole life.
//
// The writer opens its file through Env (a real file, locked with an exclusive flock, unless a
// test puts another file layer in between) and keeps it until it is destroyed, so that a second
// process (or a second writer in this one) that opens the same file is refused instead of
// writing beside it. Each write is one append: a crash leaves at most one torn write, at the end.
// Records may be staged to go with the next write, in order, so that several records cost one
// write; a staged record is in the file only once that write is made. Not thread-safe.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/env/env.h"
#include "src/journal/journal_format.h"
#include "src/journal/journal_reader.h"

namespace sptavrel::journal {

// A journal that cannot be opened, read or written: the file layer's own error.
using JournalError = FileError;

class JournalWriter {
 public:
  // Opens `path` (created with mode 0600, the file and its folder then synced, so that a crash
  // cannot take the new name away) and locks it without waiting. Throws JournalError, naming the
  // file and, where the system tells, the process that holds the lock.
  JournalWriter(Env& env, std::string path);
  ~JournalWriter();
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // The file as it stands, records written by earlier writers included.
  std::string ReadAll() const;
  // Writes the staged records and this one with one write. Throws JournalError when they cannot
  // be written whole (what was staged is then gone too); what was written of them is taken off
  // again, so the next record follows a whole one.
  void Append(RecordType type, std::string_view payload);
  // Keeps the record to go with the next write (Append, Flush, Sync). Throws JournalError for a
  // record too long.
  void Stage(RecordType type, std::string_view payload);
  // Writes the staged records, if any, with one write. Throws JournalError as Append.
  void Flush();
  bool HasStaged() const { return !staged_.empty(); }
  // Writes the staged records and makes everything appended durable (fdatasync). Throws
  // JournalError.
  void Sync();
  // Cuts the file to its first `size` bytes (0: empties it); what was staged is dropped. Throws
  // JournalError.
  void TruncateTo(size_t size);
  void Clear() { TruncateTo(0); }
  // Which of the file's intact records a new file keeps; none without one.
  using KeepRecord = std::function<bool(const RecordView&)>;
  // Puts a new file in the place of this one, holding a header of `generation` and then the
  // records of this one (staged ones written first) that `keep` takes, as they lie and in their
  // order, made durable before it takes the name; the writer goes on with it. The records are
  // read and written a part at a time, never the whole file at once. Throws JournalError; the
  // writer keeps its file then.
  void Rewrite(uint64_t generation, const KeepRecord& keep = nullptr);
  // Gives the file the name `aside` (which must be free) and goes on with a new one at the
  // journal's name, as Rewrite makes it from the file set aside. Throws JournalError; when the
  // new file could not be made the writer holds the file set aside, and nothing more may be
  // written.
  void KeepAside(const std::string& aside, uint64_t generation, const KeepRecord& keep = nullptr);
  const std::string& Path() const { return path_; }
  // The file's length as this writer knows it (what it found plus what it appended).
  size_t Size() const { return file_->Size(); }
  // Whether opening made the file.
  bool Created() const { return created_; }
  // Why the journal's name no longer names this writer's file, or "" (LockedFile::Moved).
  std::string Moved() const { return file_->Moved(); }

  // A whole record as the file holds it, for Rewrite.
  static std::string Frame(RecordType type, std::string_view payload);

 private:
  static void AppendFrame(std::string& out, RecordType type, std::string_view payload);
  // Staged records go to the old file first when records of it are kept, else nowhere.
  void SettleStaged(const KeepRecord& keep);
  void Replace(uint64_t generation, const KeepRecord& keep);
  Env& env_;
  std::string path_;
  std::unique_ptr<LockedFile> file_;
  bool created_ = false;
  bool torn_ = false;   // a record cut short stays at the end: nothing more is appended
  std::string staged_;  // whole records, in order
};

}  // namespace sptavrel::journal
