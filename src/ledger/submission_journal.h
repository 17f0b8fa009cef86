// A send worker's journal: the segments it is about to send, has sent, and has archived, so that
// after a crash, a kill or a stop during an outage no segment is sent twice and none loses its
// archive record. The file is STATE/send-PIPE-WORKER.journal; the journal holds its lock for its
// whole life.
//
// Costs: one write per record, or one for several: an outcome or a done record may be staged
// to go with the next write (the next begin, a Flush, a Sync); a sync (fdatasync) only when asked,
// that is once an archive attempt has failed and the reply must outlive the outage. The file is
// emptied once every segment in it is done and it has grown past a megabyte, or when its worker
// ends: emptying it after every segment cost a forced writeback of the file each time (ext4 flushes
// a file cut to zero), which halved a worker's rate. Not thread-safe: it belongs to one worker (or
// to the starter while it settles a journal left behind).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/env/env.h"
#include "src/journal/journal_reader.h"
#include "src/journal/journal_writer.h"
#include "src/ledger/submission_record.h"

namespace sptavrel {

// A segment whose archive record is not known to be committed.
struct PendingSubmission {
  SubmissionBegin Begin;
  std::optional<SubmissionReply> Reply;  // none: the call may or may not have reached the gateway
};

class SubmissionJournal {
 public:
  // Opens and locks the file through `env` and reads what earlier runs left in it. Throws
  // JournalError.
  SubmissionJournal(Env& env, std::string path);

  // Segments not done, in the order they were begun.
  std::vector<PendingSubmission> Pending() const;
  bool HasPending() const { return !pending_.empty(); }
  // Bytes of a torn or corrupt tail dropped when the file was read.
  size_t DroppedBytes() const { return dropped_bytes_; }
  const std::string& Path() const { return writer_.Path(); }

  // Each throws JournalError when its record cannot be written.
  void Begin(const SubmissionBegin& begin);
  // What became of the call (an outcome record).
  void Reply(const SubmissionReply& reply);
  void Done(const SubmissionKey& key);
  // The same records, staged: they reach the file with the next write. The journal's readers
  // (Pending) know of them at once.
  void StageReply(const SubmissionReply& reply);
  void StageDone(const SubmissionKey& key);
  // Writes what is staged. Throws JournalError.
  void Flush() { writer_.Flush(); }
  void Sync();
  // Empties the file when nothing in it is pending; else writes what is staged.
  void EmptyIfDone();

 private:
  void Load();
  // False when the record does not decode: the readable part of the file ends before it.
  bool Take(const journal::Record& record);
  struct Entry {
    uint64_t Sequence;  // keeps the order of the begins
    PendingSubmission Submission;
  };

  journal::JournalWriter writer_;
  std::map<SubmissionKey, Entry> pending_;
  uint64_t next_sequence_ = 0;
  size_t dropped_bytes_ = 0;
};

// STATE/send-PIPE-WORKER.journal
std::string JournalPath(const std::string& state_dir, int32_t pipe_no, int32_t worker_no);

}  // namespace sptavrel
