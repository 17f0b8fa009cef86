#include "src/ledger/submission_journal.h"

#include <algorithm>

#include "src/journal/journal_reader.h"

namespace sptavrel {

using journal::RecordType;

namespace {

constexpr size_t kEmptyAtBytes = 1 << 20;

}  // namespace

SubmissionJournal::SubmissionJournal(Env& env, std::string path) : writer_(env, std::move(path)) {
  Load();
}

void SubmissionJournal::Load() {
  const std::string bytes = writer_.ReadAll();
  journal::Contents contents = journal::ParseJournal(bytes);
  size_t intact = bytes.size() - contents.dropped_bytes;
  for (const journal::Record& record : contents.records) {
    // A record that checks out but does not decode ends the readable part, like a torn tail.
    if (!Take(record)) {
      intact = record.offset;
      break;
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

bool SubmissionJournal::Take(const journal::Record& record) {
  switch (record.type) {
    case RecordType::kBegin: {
      auto begin = DecodeBegin(record.payload);
      if (begin) pending_[begin->Key] = Entry{next_sequence_++, {*begin, std::nullopt}};
      return begin.has_value();
    }
    case RecordType::kReply:
    case RecordType::kOutcome: {
      auto reply = record.type == RecordType::kOutcome ? DecodeOutcome(record.payload)
                                                       : DecodeReply(record.payload);
      if (!reply) return false;
      auto it = pending_.find(reply->Key);
      if (it != pending_.end()) it->second.Submission.Reply = *reply;
      return true;
    }
    case RecordType::kDone: {
      auto key = DecodeDone(record.payload);
      if (key) pending_.erase(*key);
      return key.has_value();
    }
  }
  return false;
}

std::vector<PendingSubmission> SubmissionJournal::Pending() const {
  std::vector<const Entry*> entries;
  for (const auto& [key, entry] : pending_) entries.push_back(&entry);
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
  StageReply(reply);
  writer_.Flush();
}

void SubmissionJournal::StageReply(const SubmissionReply& reply) {
  writer_.Stage(RecordType::kOutcome, EncodeOutcome(reply));
  auto it = pending_.find(reply.Key);
  if (it != pending_.end()) it->second.Submission.Reply = reply;
}

void SubmissionJournal::Done(const SubmissionKey& key) {
  StageDone(key);
  writer_.Flush();
}

void SubmissionJournal::StageDone(const SubmissionKey& key) {
  pending_.erase(key);
  if (pending_.empty() && writer_.Size() >= kEmptyAtBytes) {
    writer_.Clear();
  } else {
    writer_.Stage(RecordType::kDone, EncodeDone(key));
  }
}

void SubmissionJournal::EmptyIfDone() {
  if (pending_.empty() && (writer_.Size() > 0 || writer_.HasStaged()))
    writer_.Clear();
  else
    writer_.Flush();
}

void SubmissionJournal::Sync() { writer_.Sync(); }

std::string JournalPath(const std::string& state_dir, int32_t pipe_no, int32_t worker_no) {
  return state_dir + "/send-" + std::to_string(pipe_no) + "-" + std::to_string(worker_no) +
         ".journal";
}

}  // namespace sptavrel
