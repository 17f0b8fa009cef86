// A journal that lost anything but a torn last write is in doubt, never "nothing pending": a
// damage can hide the records of segments that were sent and not archived, whose queue rows are
// still leased to the journal's holder and would otherwise be handed back and sent again. Such a
// journal is written no more (it stays as found), its intact records are settled as any journal's
// are (a reply found is archived from it), every queue row still leased to its holders is left
// for the operator as in doubt ("outcome unknown: journal damaged"; with InDoubtResend=1 it goes
// out again), and the file is set aside under a name of its own while a new journal goes on in
// the next generation with the settled segments it kept. One line tells the operator the file,
// where the damage lies and how many bytes were lost, where the file went and what became of the
// rows.
//
// What makes a journal damaged: a stretch that is no whole, intact record of its kinds (a
// checksum that fails, garbage, a length that does not fit), anywhere but a torn last write; and
// a readable part that ends before what the database knows the journal held (journal_position.h).
#pragma once

#include <sptavrel/host.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "platform/env/env.h"
#include "src/common/db_reconnect.h"
#include "src/ledger/journal_position.h"
#include "src/ledger/submission_journal.h"

namespace sptavrel {

inline constexpr const char kOutcomeUnknownDamaged[] = "outcome unknown: journal damaged";

struct JournalDamage {
  std::vector<journal::Gap> Unreadable;  // what could not be read
  // What the database knows the journal held and the file lacks, with the file's generation
  // and the database's when they differ.
  std::optional<journal::Gap> Lost;
  std::string LostWhy;

  bool Any() const { return !Unreadable.empty() || Lost.has_value(); }
  // "16 bytes at offset 120 could not be read; it ends at byte 480, but the database knows ..."
  std::string Describe() const;
};

JournalDamage FindDamage(const JournalFound& found, const std::optional<JournalPosition>& known);

struct DamageContext {
  db::Connection* Connection = nullptr;
  DbReconnector* Reconnector = nullptr;  // of Connection
  int32_t PipeNo = 0;
  int32_t WorkerNo = 0;
  bool InDoubtResend = false;
  TServiceLog* Log = nullptr;
  TPipeMetrics* Metrics = nullptr;  // counts the stranded rows; may be null
};

// After the journal's intact records were settled: the rows still leased to its holders are
// stranded (or counted, with InDoubtResend), the file is set aside and a new one goes on in the
// generation after both the file's and the database's, the database is told its position, and
// the line is logged. False when a stop came while the database stayed away (nothing is lost:
// the next start finds the same damage). Throws db::DbError and JournalError otherwise.
bool SetDamagedJournalAside(SubmissionJournal& journal, const JournalDamage& damage,
                            const std::optional<JournalPosition>& known,
                            const DamageContext& context, Env& env);

}  // namespace sptavrel
