// A send worker's journal: the segments it is about to send, has sent, and has archived, so that
// after a crash, a kill or a stop during an outage no segment is sent twice and none loses its
// archive record. The file is STATE/send-PIPE-WORKER.journal; the journal holds its lock for its
// whole life.
//
// Settled segments stay in it for a while (settled_segments.h), so that the archive can be
// checked for them after a reconnection. The file is written anew (compacted) once it has grown
// past a megabyte and twice what it kept the last time, with only the records of the segments
// still pending or kept, and emptied when its worker ends with nothing of either: each time in
// the next generation, put in place whole (a new file, synced, renamed over the old one), so a
// crash never leaves it half written or empty. Emptying it after every segment cost a forced
// writeback of the file each time, which halved a worker's rate.
//
// What the file held when it was opened is kept (Found()), so that it can be compared with what
// the database knows of it before anything is written (journal_damage.h). A journal found damaged
// is written no more until it is set aside; a torn last write is cut before the first record is
// appended behind it.
//
// Costs: one write per record, or one for several: an outcome or a done record may be staged to
// go with the next write (the next begin, a Flush, a Sync); a sync (fdatasync) only when asked
// (an archive attempt failed, or a second passed since the last one before a window's commit).
// Not thread-safe: it belongs to one worker (or to the starter while it settles a journal left
// behind).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/env/env.h"
#include "src/journal/journal_reader.h"
#include "src/journal/journal_writer.h"
#include "src/ledger/journal_scan.h"
#include "src/ledger/settled_segments.h"
#include "src/ledger/submission_record.h"

namespace sptavrel {

// The file as it was when the journal opened it.
struct JournalFound {
  uint64_t Generation = 0;
  size_t Length = 0;
  size_t ReadableEnd = 0;            // before a torn last write
  std::vector<journal::Gap> Damage;  // what could not be read, a torn last write aside
  bool Created = false;              // no file had the name
};

class SubmissionJournal {
 public:
  // Opens and locks the file through `env` and reads what earlier runs left in it. Throws
  // JournalError.
  SubmissionJournal(Env& env, std::string path);

  // Segments not done, in the order they were begun.
  std::vector<PendingSubmission> Pending() const;
  bool HasPending() const { return !pending_.empty(); }
  // Bytes of a torn last write found when the file was read.
  size_t DroppedBytes() const { return found_.Length - found_.ReadableEnd; }
  const std::string& Path() const { return writer_.Path(); }
  const JournalFound& Found() const { return found_; }
  // Whether nothing was written to the file since it was opened: what Found() tells is still
  // what the file holds.
  bool Untouched() const { return !prepared_; }
  uint64_t Generation() const { return generation_; }
  // The file's length at its last sync: what a crash of the machine cannot take from it.
  size_t SyncedSize() const { return synced_size_; }
  // Why the journal's name no longer names its file, or "".
  std::string Moved() const { return writer_.Moved(); }

  // Each throws JournalError when its record cannot be written.
  void Begin(const SubmissionBegin& begin);
  // What became of the call (an outcome record).
  void Reply(const SubmissionReply& reply);
  // `recorded`: false when the segment ended without an archive record (its message stranded),
  // so that it is never archived again from the journal.
  void Done(const SubmissionKey& key, bool recorded = true);
  // The same records, staged: they reach the file with the next write. The journal's readers
  // (Pending, Settled) know of them at once.
  void StageReply(const SubmissionReply& reply);
  void StageDone(const SubmissionKey& key, bool recorded = true);
  // Writes what is staged. Throws JournalError.
  void Flush() { writer_.Flush(); }
  void Sync();
  // At the end of a worker, or of a settling: the file is emptied when nothing in it is pending
  // or kept, else written anew when it has grown past a megabyte; what is staged is written.
  void EmptyIfDone();

  // The settled segments it keeps (their keys; told to the observer as they come and go).
  SettledSegments& Settled() { return settled_; }
  const SettledSegments& Settled() const { return settled_; }
  // Their archive records' makings, read from the file, for those of `keys` it holds.
  std::vector<SettledSubmission> SettledRecords(const std::vector<SubmissionKey>& keys);

  // From now on nothing is written to the file: it is damaged and stays as it was found.
  void HoldWrites() { writes_held_ = true; }
  bool WritesHeld() const { return writes_held_; }
  // The pending segments without an outcome leave the journal: their calls are in doubt with
  // every row of the holder.
  void DropInFlight();
  // Gives the file the name `aside` and goes on, writing again, with a new one in generation
  // `generation` that holds the records of the segments still kept. Throws JournalError.
  void KeepAside(const std::string& aside, uint64_t generation);

 private:
  void Load();
  // Before the first record is appended: the torn last write is cut, an empty file gets its
  // header. False while writes are held.
  bool Writable();
  void Append(journal::RecordType type, const std::string& payload);
  void Stage(journal::RecordType type, const std::string& payload);
  std::string Bytes();
  void CompactIfDue();
  // Takes the records of the segments still pending or kept; none when there are none.
  journal::JournalWriter::KeepRecord KeptFilter() const;
  void Rewritten();
  int64_t NowMicros() const;

  struct Entry {
    uint64_t Sequence;  // keeps the order of the begins
    PendingSubmission Submission;
  };

  Env& env_;
  journal::JournalWriter writer_;
  std::map<SubmissionKey, Entry> pending_;
  SettledSegments settled_;
  JournalFound found_;
  uint64_t next_sequence_ = 0;
  uint64_t generation_ = 0;
  size_t synced_size_ = 0;
  size_t compact_at_ = 0;
  bool prepared_ = false;
  bool writes_held_ = false;
};

// STATE/send-PIPE-WORKER.journal
std::string JournalPath(const std::string& state_dir, int32_t pipe_no, int32_t worker_no);

}  // namespace sptavrel
