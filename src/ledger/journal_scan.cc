#include "src/ledger/journal_scan.h"

#include <algorithm>
#include <map>

namespace sptavrel {
namespace {

using journal::RecordType;

// The segments' histories as the records tell them, in file order.
class Reading {
 public:
  explicit Reading(JournalScan& out) : out_(out) {}

  // False when the record does not decode as a whole record of its kind.
  bool Take(const journal::Record& record) {
    switch (record.type) {
      case RecordType::kBegin:
        return Begun(record);
      case RecordType::kReply:
      case RecordType::kOutcome:
        return Answered(record);
      case RecordType::kDone:
        return Done(record);
      case RecordType::kHeader:
        return false;  // a header anywhere but at the start
    }
    return false;
  }

  void Finish() {
    std::vector<const Entry*> entries;
    for (const auto& [key, entry] : pending_) entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(),
              [](const Entry* a, const Entry* b) { return a->Sequence < b->Sequence; });
    for (const Entry* e : entries) out_.Pending.push_back(e->Submission);
    std::vector<std::pair<uint64_t, SettledSubmission>> settled;
    for (auto& [key, s] : settled_) settled.push_back(std::move(s));
    std::sort(settled.begin(), settled.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [sequence, s] : settled) out_.Settled.push_back(std::move(s));
  }

 private:
  struct Entry {
    uint64_t Sequence;
    PendingSubmission Submission;
  };

  bool Begun(const journal::Record& record) {
    std::optional<SubmissionBegin> begin = DecodeBegin(record.payload);
    if (!begin) return false;
    pending_[begin->Key] = Entry{next_++, {*begin, std::nullopt}};
    return true;
  }

  bool Answered(const journal::Record& record) {
    std::optional<SubmissionReply> reply = record.type == RecordType::kOutcome
                                               ? DecodeOutcome(record.payload)
                                               : DecodeReply(record.payload);
    if (!reply) return false;
    auto it = pending_.find(reply->Key);
    if (it != pending_.end()) it->second.Submission.Reply = *reply;
    return true;
  }

  bool Done(const journal::Record& record) {
    std::optional<SubmissionDone> done = DecodeDoneRecord(record.payload);
    if (!done) return false;
    auto it = pending_.find(done->Key);
    if (it != pending_.end()) {
      const PendingSubmission& p = it->second.Submission;
      settled_.erase(done->Key);
      if (p.Reply && p.Reply->Result.Recorded() && !done->Unrecorded)
        settled_[done->Key] = {next_++, {p.Begin, *p.Reply, done->SettledMicros}};
      pending_.erase(it);
    }
    return true;
  }

  JournalScan& out_;
  std::map<SubmissionKey, Entry> pending_;
  std::map<SubmissionKey, std::pair<uint64_t, SettledSubmission>> settled_;
  uint64_t next_ = 0;
};

}  // namespace

JournalScan ScanJournal(std::string_view bytes) {
  const journal::Contents contents = journal::ParseJournal(bytes);
  JournalScan out;
  out.Generation = contents.generation;
  out.HasHeader = contents.has_header;
  out.Length = bytes.size();
  out.ReadableEnd = bytes.size() - contents.dropped_bytes;
  out.Damage = contents.gaps;
  if (!contents.tail_torn) out.Damage.push_back({out.ReadableEnd, contents.dropped_bytes});
  Reading reading(out);
  for (size_t i = contents.has_header ? 1 : 0; i < contents.records.size(); ++i) {
    const journal::Record& record = contents.records[i];
    // A record that checks out but does not decode was not written by this journal's writer.
    if (!reading.Take(record)) out.Damage.push_back({record.offset, record.Size()});
  }
  std::sort(out.Damage.begin(), out.Damage.end(),
            [](const journal::Gap& a, const journal::Gap& b) { return a.offset < b.offset; });
  reading.Finish();
  return out;
}

std::optional<SubmissionKey> KeyOfRecord(journal::RecordType type, std::string_view payload) {
  switch (type) {
    case RecordType::kBegin:
      if (std::optional<SubmissionBegin> b = DecodeBegin(payload)) return b->Key;
      return std::nullopt;
    case RecordType::kReply:
      if (std::optional<SubmissionReply> r = DecodeReply(payload)) return r->Key;
      return std::nullopt;
    case RecordType::kOutcome:
      if (std::optional<SubmissionReply> r = DecodeOutcome(payload)) return r->Key;
      return std::nullopt;
    case RecordType::kDone:
      if (std::optional<SubmissionDone> d = DecodeDoneRecord(payload)) return d->Key;
      return std::nullopt;
    case RecordType::kHeader:
      return std::nullopt;
  }
  return std::nullopt;
}

std::string RecordsOf(std::string_view bytes, const std::set<SubmissionKey>& wanted) {
  std::string kept;
  if (wanted.empty()) return kept;
  journal::WalkRecords(bytes, [&](const journal::RecordView& r) {
    const std::optional<SubmissionKey> key = LeadingKey(r.payload);
    if (!key || wanted.count(*key) == 0) return;
    // Taken only as ScanJournal would take it: a whole record of its kind.
    if (KeyOfRecord(r.type, r.payload) == key) kept.append(bytes.substr(r.offset, r.size));
  });
  return kept;
}

}  // namespace sptavrel
