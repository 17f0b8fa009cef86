/*
 * Tracks a worker's unfinished segments in pending_ and its lately finished ones in settled_, both
 * rebuilt from the file on opening and updated as records are written. A segment goes through
 * Begin, Reply and Done, and Done moves it to settled_ if its outcome allows. Writable readies the
 * file before the first record, and rewrites keep the records that KeptFilter selects from the two
 * sets, so both must be up to date before a rewrite starts.
 */
#include "src/ledger/submission_journal.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace sptavrel {

using journal::RecordType;

namespace {

// The least size for a rewrite that keeps records: 1,048,576 bytes.
constexpr size_t kCompactAtBytes = 1 << 20;

}  // namespace

SubmissionJournal::SubmissionJournal(Env& env, std::string path)
    : env_(env), writer_(env, std::move(path)) {
  Load();
}

void SubmissionJournal::Load() {
  const std::string bytes = writer_.ReadAll();
  JournalScan scan = ScanJournal(bytes);
  found_ = {scan.Generation, scan.Length, scan.ReadableEnd, std::move(scan.Damage),
            writer_.Created()};
  generation_ = scan.Generation;
  // The sequence numbers follow the order of the scan, and later begins continue from them, so
  // Pending lists segments of earlier runs first.
  for (PendingSubmission& p : scan.Pending) {
    const SubmissionKey key = p.Begin.Key;
    pending_[key] = Entry{next_sequence_++, std::move(p)};
  }
  // Done records of earlier versions carry no time: they count from now.
  for (const SettledSubmission& s : scan.Settled)
    settled_.Add(s.Begin.Key, s.SettledMicros.value_or(NowMicros()));
  // A file of 700,000 bytes is next rewritten at 1,400,000; one of 300,000 waits for the 1,048,576
  // floor.
  compact_at_ = std::max(kCompactAtBytes, 2 * bytes.size());
}

bool SubmissionJournal::Writable() {
  if (writes_held_) return false;
  if (prepared_) return true;
  // What follows a torn write could be read back, but the torn bytes would then lie inside the
  // file, where they read as damage.
  if (found_.ReadableEnd < found_.Length) writer_.TruncateTo(found_.ReadableEnd);
  if (writer_.Size() == 0) {
    // A generation of 0 becomes 1; a higher one read from the file is kept.
    generation_ = std::max<uint64_t>(generation_, 1);
    writer_.Append(RecordType::kHeader, journal::EncodeHeader(generation_));
    Sync();
  }
  // Set last, so that if the cut or the header throws, the next record tries the preparation
  // again.
  prepared_ = true;
  return true;
}

// While writes are held the record is dropped without an error, yet the callers still update
// pending_ in memory.
void SubmissionJournal::Append(RecordType type, const std::string& payload) {
  if (Writable()) writer_.Append(type, payload);
}

void SubmissionJournal::Stage(RecordType type, const std::string& payload) {
  if (Writable()) writer_.Stage(type, payload);
}

// What the file holds with what is staged for it: records are read back from the file itself.
std::string SubmissionJournal::Bytes() {
  writer_.Flush();
  return writer_.ReadAll();
}

std::vector<PendingSubmission> SubmissionJournal::Pending() const {
  std::vector<const Entry*> entries;
  for (const auto& [key, entry] : pending_) entries.push_back(&entry);
  // The map is ordered by key, so the order of the begins has to be restored from Sequence.
  std::sort(entries.begin(), entries.end(),
            [](const Entry* a, const Entry* b) { return a->Sequence < b->Sequence; });
  std::vector<PendingSubmission> out;
  for (const Entry* e : entries) out.push_back(e->Submission);
  return out;
}

void SubmissionJournal::Begin(const SubmissionBegin& begin) {
  Append(RecordType::kBegin, EncodeBegin(begin));
  // Reached only if the append did not throw. A key begun again replaces its entry: it loses any
  // earlier reply and moves to the end of Pending.
  pending_[begin.Key] = Entry{next_sequence_++, {begin, std::nullopt}};
}

void SubmissionJournal::Reply(const SubmissionReply& reply) {
  StageReply(reply);
  writer_.Flush();
}

void SubmissionJournal::StageReply(const SubmissionReply& reply) {
  Stage(RecordType::kOutcome, EncodeOutcome(reply));
  auto it = pending_.find(reply.Key);
  // For a key that is not pending the record is still staged, but nothing changes in memory.
  if (it != pending_.end()) it->second.Submission.Reply = reply;
}

void SubmissionJournal::Done(const SubmissionKey& key, bool recorded) {
  StageDone(key, recorded);
  writer_.Flush();
}

void SubmissionJournal::StageDone(const SubmissionKey& key, bool recorded) {
  const int64_t now = NowMicros();
  Stage(RecordType::kDone, EncodeDone(key, now, !recorded));
  auto it = pending_.find(key);
  if (it != pending_.end()) {
    // This refers into the pending entry, so it must be used before the erase below.
    const std::optional<SubmissionReply>& reply = it->second.Submission.Reply;
    // Only a segment whose archive record was made from its outcome can be archived again.
    if (recorded && reply && reply->Result.Recorded()) settled_.Add(key, now);
    pending_.erase(it);
  }
  settled_.Expire(now);
  // Comes after both sets have changed, so the filter judges this segment by its new standing: its
  // records stay if it was added to settled_ and may go if it was not.
  CompactIfDue();
}

void SubmissionJournal::EmptyIfDone() {
  if (!Writable()) return;
  settled_.Expire(NowMicros());
  if (pending_.empty() && settled_.Empty()) {
    // A file no longer than this with nothing staged is left alone, which spares an idle worker a
    // rewrite.
    if (writer_.Size() > journal::kHeaderSize + 8 || writer_.HasStaged()) {
      writer_.Rewrite(++generation_);
      Rewritten();
    }
    return;
  }
  // Compares with the fixed floor rather than compact_at_, so a file of 1,200,000 bytes is
  // rewritten here even when compact_at_ stands at 2,000,000.
  if (writer_.Size() >= kCompactAtBytes) {
    writer_.Rewrite(generation_ + 1, KeptFilter());
    ++generation_;
    Rewritten();
    return;
  }
  writer_.Flush();
}

void SubmissionJournal::CompactIfDue() {
  if (writes_held_ || writer_.Size() < compact_at_) return;
  writer_.Rewrite(generation_ + 1, KeptFilter());
  // Raised only once the rewrite has returned, so a throw leaves the old number in place.
  ++generation_;
  Rewritten();
}

// A sorted list, not a set: a journal may keep 50,000 segments, and the four workers' rewrites
// tend to come together.
journal::JournalWriter::KeepRecord SubmissionJournal::KeptFilter() const {
  std::vector<SubmissionKey> wanted = settled_.Keys();
  for (const auto& [key, entry] : pending_) wanted.push_back(key);
  if (wanted.empty()) return nullptr;
  std::sort(wanted.begin(), wanted.end());
  // The filter owns its sorted list, so later changes to pending_ or settled_ do not reach it.
  return [wanted = std::move(wanted)](const journal::RecordView& r) {
    return IsRecordOf(r, [&wanted](const SubmissionKey& key) {
      return std::binary_search(wanted.begin(), wanted.end(), key);
    });
  };
}

void SubmissionJournal::Rewritten() {
  synced_size_ = writer_.Size();
  compact_at_ = std::max(kCompactAtBytes, 2 * writer_.Size());
  // The new file needs no preparation. Without this, Writable could cut it at the readable end of
  // the file found at opening.
  prepared_ = true;
}

void SubmissionJournal::Sync() {
  if (writes_held_) return;
  writer_.Sync();
  synced_size_ = writer_.Size();
}

std::vector<SettledSubmission> SubmissionJournal::SettledRecords(
    const std::vector<SubmissionKey>& keys) {
  const std::set<SubmissionKey> wanted(keys.begin(), keys.end());
  std::vector<SettledSubmission> out;
  // Each call reads and scans the whole file, so it is cheaper to ask for many keys at once.
  for (SettledSubmission& s : ScanJournal(Bytes()).Settled)
    if (wanted.count(s.Begin.Key) > 0) out.push_back(std::move(s));
  return out;
}

// Only the map changes here. The records of the dropped segments stay in the file until a rewrite
// whose filter no longer wants them.
void SubmissionJournal::DropInFlight() {
  for (auto it = pending_.begin(); it != pending_.end();)
    it = it->second.Submission.Reply ? std::next(it) : pending_.erase(it);
}

// The new file holds the records the damaged one kept intact of the segments still wanted.
void SubmissionJournal::KeepAside(const std::string& aside, uint64_t generation) {
  writer_.KeepAside(aside, generation, KeptFilter());
  generation_ = generation;
  // Lifted only after the writer has put the new file in place; if that throws, writes stay held.
  writes_held_ = false;
  Rewritten();
}

int64_t SubmissionJournal::NowMicros() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(env_.Now().time_since_epoch())
      .count();
}

std::string JournalPath(const std::string& state_dir, int32_t pipe_no, int32_t worker_no) {
  return state_dir + "/send-" + std::to_string(pipe_no) + "-" + std::to_string(worker_no) +
         ".journal";
}

}  // namespace sptavrel
