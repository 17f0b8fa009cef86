/*
 * Tracks the segments a send worker has begun but not finished, in memory and in a journal file.
 * Construction replays the file into pending_; from then on each change goes to both the file and
 * the map, so a restart can rebuild the same entries. A key enters with Begin, may get a Reply,
 * and leaves with Done. The file is emptied only while nothing is pending.
 */
#include "src/send/submission_journal.h"

#include <algorithm>

#include "src/journal/journal_reader.h"

namespace sptavrel {

using journal::RecordType;

namespace {

constexpr size_t kEmptyAtBytes = 1 << 20;

}  // namespace

SubmissionJournal::SubmissionJournal(std::string path) : writer_(std::move(path)) { Load(); }

void SubmissionJournal::Load() {
  const std::string bytes = writer_.ReadAll();
  journal::Contents contents = journal::ParseJournal(bytes);
  // Replay can lower this further: of 1000 bytes with 40 dropped by the parser, 960 count as
  // intact, and an undecodable record at offset 700 makes it 700, so 300 bytes are dropped.
  size_t intact = bytes.size() - contents.dropped_bytes;
  for (const journal::Record& record : contents.records) {
    // A record that checks out but does not decode ends the readable part, like a torn tail.
    if (record.type == RecordType::kBegin) {
      auto begin = DecodeBegin(record.payload);
      if (!begin) {
        intact = record.offset;
        break;
      }
      // A repeated begin for a key replaces its entry: the reply is forgotten and the new sequence
      // moves it to the end of Pending().
      pending_[begin->Key] = Entry{next_sequence_++, {*begin, std::nullopt}};
    } else if (record.type == RecordType::kReply) {
      auto reply = DecodeReply(record.payload);
      if (!reply) {
        intact = record.offset;
        break;
      }
      auto it = pending_.find(reply->Key);
      if (it != pending_.end()) it->second.Submission.Reply = *reply;
    } else {
      auto key = DecodeDone(record.payload);
      if (!key) {
        intact = record.offset;
        break;
      }
      pending_.erase(*key);
    }
  }
  // What was dropped is gone for good, and a record appended behind a torn one could never be
  // read back: the file is cut to its intact part.
  dropped_bytes_ = bytes.size() - intact;
  if (pending_.empty()) {
    if (!bytes.empty()) writer_.Clear();
  } else if (dropped_bytes_ > 0) {
    writer_.TruncateTo(intact);
  }
}

std::vector<PendingSubmission> SubmissionJournal::Pending() const {
  std::vector<const Entry*> entries;
  for (const auto& [key, entry] : pending_) entries.push_back(&entry);
  // The map is ordered by key; sorting by sequence gives back the order in which the segments were
  // begun.
  std::sort(entries.begin(), entries.end(),
            [](const Entry* a, const Entry* b) { return a->Sequence < b->Sequence; });
  std::vector<PendingSubmission> out;
  for (const Entry* e : entries) out.push_back(e->Submission);
  return out;
}

void SubmissionJournal::Begin(const SubmissionBegin& begin) {
  writer_.Append(RecordType::kBegin, EncodeBegin(begin));
  pending_[begin.Key] = Entry{next_sequence_++, {begin, std::nullopt}};
}

void SubmissionJournal::Reply(const SubmissionReply& reply) {
  writer_.Append(RecordType::kReply, EncodeReply(reply));
  auto it = pending_.find(reply.Key);
  if (it != pending_.end()) it->second.Submission.Reply = reply;
}

void SubmissionJournal::Done(const SubmissionKey& key) {
  pending_.erase(key);
  // Clearing stands in for the done record, since with nothing pending no earlier record is
  // needed. Below 1,048,576 bytes the record is appended instead, which spares a clear after each
  // segment.
  if (pending_.empty() && writer_.Size() >= kEmptyAtBytes) {
    writer_.Clear();
  } else {
    writer_.Append(RecordType::kDone, EncodeDone(key));
  }
}

void SubmissionJournal::EmptyIfDone() {
  if (pending_.empty() && writer_.Size() > 0) writer_.Clear();
}

void SubmissionJournal::Sync() { writer_.Sync(); }

std::string JournalPath(const std::string& state_dir, int32_t pipe_no, int32_t worker_no) {
  return state_dir + "/send-" + std::to_string(pipe_no) + "-" + std::to_string(worker_no) +
         ".journal";
}

}  // namespace sptavrel
