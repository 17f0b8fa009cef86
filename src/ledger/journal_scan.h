// What a submission journal's file holds, read back whole: the segments still pending, those
// settled lately with what their archive records were made from, the file's generation, and every
// stretch that could not be read. Pure: the submission journal (submission_journal.h) loads
// through it, the reconciliation looks at a file through it, and a journal written anew keeps
// its records through IsRecordOf.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "src/journal/journal_reader.h"
#include "src/ledger/submission_record.h"

namespace sptavrel {

// A segment whose archive record was committed, with what it was made from.
struct SettledSubmission {
  SubmissionBegin Begin;
  SubmissionReply Reply;
  std::optional<int64_t> SettledMicros;  // none in journals of earlier versions
};

struct JournalScan {
  uint64_t Generation = 0;  // the header's; 0 without one
  bool HasHeader = false;
  size_t Length = 0;  // the file's bytes
  // Where the readable part ends: before a torn last write, which a crash leaves and which is
  // cut before the file is written again.
  size_t ReadableEnd = 0;
  // Stretches that are not whole, intact records of the journal's kinds, other than a torn last
  // write: damage. Records after them still count.
  std::vector<journal::Gap> Damage;
  // Segments not done, in the order they were begun.
  std::vector<PendingSubmission> Pending;
  // Segments done after an outcome that was not a hold (their archive records were made), in
  // the order they were done. A segment settled again later (held, then sent) appears once, as
  // it was last settled.
  std::vector<SettledSubmission> Settled;
};

JournalScan ScanJournal(std::string_view bytes);

// Whose record it is, when it decodes as a whole record of its kind (as ScanJournal takes
// records); nullopt for a header or a record that does not decode.
std::optional<SubmissionKey> KeyOfRecord(journal::RecordType type, std::string_view payload);

// The records of `wanted` segments among the intact records of `bytes`, as they lie there and in
// their order: what a journal written anew keeps. Nothing of the other records is copied or
// decoded beyond their keys, so it costs the file's bytes and the kept ones, not the segments'
// decoded histories.
std::string RecordsOf(std::string_view bytes, const std::set<SubmissionKey>& wanted);
// Whether a record walked is the record of a segment `wanted` takes, as RecordsOf takes them.
bool IsRecordOf(const journal::RecordView& record,
                const std::function<bool(const SubmissionKey&)>& wanted);

}  // namespace sptavrel
