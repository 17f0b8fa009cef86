/*
 * Replays a journal's bytes into what became of its segments. ScanJournal has the bytes parsed
 * into records and feeds them in file order to a Reading, which follows each segment through
 * begin, reply and done and hands over both lists in Finish. A record that does not decode is
 * noted as damage and the replay goes on after it. RecordsOf picks raw records through the same
 * decoder, so it keeps no record that the scan would refuse.
 */
#include "src/ledger/journal_scan.h"

#include <algorithm>
#include <map>
#include <type_traits>
#include <variant>

namespace sptavrel {
namespace {

using journal::RecordType;

// A record decoded as a whole record of its kind; nothing (monostate) when it is not one, a header
// included: the one at the start is read apart, and one anywhere else is damage.
using Decoded = std::variant<std::monostate, SubmissionBegin, SubmissionReply, SubmissionDone>;

Decoded DecodeRecord(RecordType type, std::string_view payload) {
  switch (type) {
    case RecordType::kBegin:
      if (std::optional<SubmissionBegin> b = DecodeBegin(payload)) return std::move(*b);
      break;
    case RecordType::kReply:
      if (std::optional<SubmissionReply> r = DecodeReply(payload)) return std::move(*r);
      break;
    case RecordType::kOutcome:
      if (std::optional<SubmissionReply> r = DecodeOutcome(payload)) return std::move(*r);
      break;
    case RecordType::kDone:
      if (std::optional<SubmissionDone> d = DecodeDoneRecord(payload)) return *d;
      break;
    case RecordType::kHeader:
      break;
  }
  return std::monostate{};
}

// The segments' histories as the records tell them, in file order.
class Reading {
 public:
  explicit Reading(JournalScan& out) : out_(out) {}

  // False when the record does not decode as a whole record of its kind.
  bool Take(const journal::Record& record) {
    Decoded decoded = DecodeRecord(record.type, record.payload);
    if (auto* begin = std::get_if<SubmissionBegin>(&decoded))
      Begun(std::move(*begin));
    else if (const auto* reply = std::get_if<SubmissionReply>(&decoded))
      Answered(*reply);
    else if (const auto* done = std::get_if<SubmissionDone>(&decoded))
      Done(*done);
    else
      return false;
    return true;
  }

  void Finish() {
    std::vector<const Entry*> entries;
    for (const auto& [key, entry] : pending_) entries.push_back(&entry);
    // The map is ordered by key, so the order of the begins has to be restored from the sequence
    // numbers.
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

  void Begun(SubmissionBegin begin) {
    const SubmissionKey key = begin.Key;
    // A second begin for a key replaces the entry, dropping its reply and taking a new number.
    // Begin A, begin B, then A begun again gives B number 1 and A number 2, so B is listed first
    // and A has no outcome.
    pending_[key] = Entry{next_++, {std::move(begin), std::nullopt}};
  }

  void Answered(const SubmissionReply& reply) {
    auto it = pending_.find(reply.Key);
    // A reply whose begin was lost to damage has no entry and is passed over.
    if (it != pending_.end()) it->second.Submission.Reply = reply;
  }

  void Done(const SubmissionDone& done) {
    auto it = pending_.find(done.Key);
    if (it == pending_.end()) return;
    const PendingSubmission& p = it->second.Submission;
    // Erased before the test below, so a segment settled earlier and now done without a recorded
    // outcome does not stay listed with its old one.
    settled_.erase(done.Key);
    if (p.Reply && p.Reply->Result.Recorded() && !done.Unrecorded)
      settled_[done.Key] = {next_++, {p.Begin, *p.Reply, done.SettledMicros}};
    // Comes last, because p refers into this entry.
    pending_.erase(it);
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
  // An unread end was added before the undecodable records that lie ahead of it, so offset order
  // must be made here.
  std::sort(out.Damage.begin(), out.Damage.end(),
            [](const journal::Gap& a, const journal::Gap& b) { return a.offset < b.offset; });
  reading.Finish();
  return out;
}

std::optional<SubmissionKey> KeyOfRecord(journal::RecordType type, std::string_view payload) {
  return std::visit(
      [](const auto& record) -> std::optional<SubmissionKey> {
        // Has to be if constexpr, since monostate has no Key and the other branch would not
        // compile for it.
        if constexpr (std::is_same_v<std::decay_t<decltype(record)>, std::monostate>)
          return std::nullopt;
        else
          return record.Key;
      },
      DecodeRecord(type, payload));
}

bool IsRecordOf(const journal::RecordView& record,
                const std::function<bool(const SubmissionKey&)>& wanted) {
  // Reads the key first so that records of other segments skip the full decode; wanted may thus be
  // asked about a record that is then refused.
  const std::optional<SubmissionKey> key = LeadingKey(record.payload);
  if (!key || !wanted(*key)) return false;
  // Taken only as ScanJournal would take it: a whole record of its kind.
  return KeyOfRecord(record.type, record.payload) == key;
}

std::string RecordsOf(std::string_view bytes, const std::set<SubmissionKey>& wanted) {
  std::string kept;
  if (wanted.empty()) return kept;
  // Appends the records' own bytes, not re-encoded. A header is never among them, as it decodes to
  // no key.
  journal::WalkRecords(bytes, [&](const journal::RecordView& r) {
    if (IsRecordOf(r, [&](const SubmissionKey& k) { return wanted.count(k) > 0; }))
      kept.append(r.bytes);
  });
  return kept;
}

}  // namespace sptavrel
