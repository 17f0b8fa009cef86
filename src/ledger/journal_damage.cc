/*
 * Compares what could be read of a worker's journal with the position the database recorded, and
 * sets a damaged journal aside. Setting aside first settles the queue rows in the database, then
 * renames the file and starts a new one, and records the new position last. Both database steps
 * run through UntilAnswered, and when either gives up the whole call returns false.
 */
#include "src/ledger/journal_damage.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/text/text.h"
#include "src/common/service_log.h"

namespace sptavrel {
namespace {

constexpr size_t kStretchesTold = 3;

std::string Stretch(const journal::Gap& gap) {
  return std::to_string(gap.bytes) + " bytes at offset " + std::to_string(gap.offset);
}

// With five gaps the first three are spelled out, then "and 2 more stretches" follows with the
// byte total of all five.
std::string Unreadable(const std::vector<journal::Gap>& gaps) {
  std::string text;
  size_t bytes = 0;
  for (size_t i = 0; i < gaps.size(); ++i) {
    bytes += gaps[i].bytes;
    if (i < kStretchesTold) text += (i > 0 ? ", " : "") + Stretch(gaps[i]);
  }
  if (gaps.size() > kStretchesTold)
    text += " and " + std::to_string(gaps.size() - kStretchesTold) + " more stretches (" +
            std::to_string(bytes) + " bytes in all)";
  return text + " could not be read";
}

// The rows of the journal's holders: stranded, or with InDoubtResend only counted.
int64_t LeasedRows(db::Connection& connection, const DamageContext& ctx) {
  db::StoredProc proc(&connection, "pkg_sms_send.strandLeased");
  proc.CreateParameter("p_childpipe", db::DataType::String, 11, std::to_string(ctx.PipeNo));
  proc.CreateParameter("p_threadno", db::DataType::String, 10, std::to_string(ctx.WorkerNo));
  proc.CreateParameter("p_cause", db::DataType::String, 200, kOutcomeUnknownDamaged);
  proc.CreateParameter("p_strand", db::DataType::String, 1, ctx.InDoubtResend ? "0" : "1");
  proc.Open();
  // An answer that is not a number counts as 0 rows; the count feeds only the metric and the log.
  const int64_t rows = text::ParseInt64(proc.FieldAsString("l_rows")).value_or(0);
  proc.Close();
  return rows;
}

// A name beside the journal's that is not taken yet (the rename never replaces one).
std::string AsideName(const std::string& path, Env& env) {
  const TimePoint now = env.Now();
  const std::string name =
      path + ".damaged-" + FormatDayCompact(now) + "-" + FormatTimeCompact(now);
  std::string aside = name;
  struct stat st {};
  // lstat does not follow links, so a dangling symbolic link also counts as taken. A second damage
  // within the same second gets "-1" after the time. Any lstat error ends the search, not just a
  // missing file.
  for (int n = 1; ::lstat(aside.c_str(), &st) == 0; ++n) aside = name + "-" + std::to_string(n);
  return aside;
}

std::string Rows(int64_t rows, const DamageContext& ctx) {
  const std::string which = std::to_string(rows) + " queue rows leased to pipe " +
                            std::to_string(ctx.PipeNo) + " worker " + std::to_string(ctx.WorkerNo);
  if (ctx.InDoubtResend) return "the " + which + " go out again (InDoubtResend=1)";
  return "the " + which + " are left for the operator as in doubt (" +
         std::string(kOutcomeUnknownDamaged) +
         "): the gateway's own records tell whether they were sent";
}

}  // namespace

std::string JournalDamage::Describe() const {
  // Qualified because the member of the same name hides the function here.
  std::string text = Unreadable.empty() ? std::string() : sptavrel::Unreadable(Unreadable);
  if (Lost) text += (text.empty() ? "" : "; ") + LostWhy;
  return text;
}

JournalDamage FindDamage(const JournalFound& found, const std::optional<JournalPosition>& known) {
  JournalDamage damage;
  damage.Unreadable = found.Damage;
  // A file of a later generation than the database knows was begun after that position was
  // recorded, so the recorded length says nothing about it.
  if (!known || found.Generation > known->Generation) return damage;
  const std::string held = "the database knows it held " + std::to_string(known->Length) +
                           " bytes of generation " + std::to_string(known->Generation);
  if (found.Generation < known->Generation) {
    // The file of the known generation is not the one found, so its whole recorded length counts
    // as lost.
    damage.Lost = journal::Gap{0, known->Length};
    damage.LostWhy = "it is of generation " + std::to_string(found.Generation) + " (" +
                     std::to_string(found.Length) + " bytes), but " + held +
                     ": it went back to an older file, or was lost and made again";
  } else if (found.ReadableEnd < known->Length) {
    // Same generation, but readable only up to a point before the recorded length: with 1000 bytes
    // known and 700 readable, the loss is 300 bytes at offset 700. Bytes beyond the recorded
    // length are no loss, as the database may lag behind the file.
    damage.Lost = journal::Gap{found.ReadableEnd, known->Length - found.ReadableEnd};
    damage.LostWhy = "it ends at byte " + std::to_string(found.ReadableEnd) + ", but " + held +
                     ": " + Stretch(*damage.Lost) + " lost";
  }
  return damage;
}

bool SetDamagedJournalAside(SubmissionJournal& journal, const JournalDamage& damage,
                            const std::optional<JournalPosition>& known, const DamageContext& ctx,
                            Env& env) {
  const auto tell = [&](const std::string& why) {
    LogError(ctx.Log,
             Format("journal %s: the database is away: %s", journal.Path().c_str(), why.c_str()),
             env);
  };
  int64_t rows = 0;
  // Done before the file is touched: if this gives up, the damaged journal still has its own name.
  // The count is assigned, not added, so running the step again would not double it.
  if (!UntilAnswered(
          *ctx.Reconnector, [&] { rows = LeasedRows(*ctx.Connection, ctx); }, tell))
    return false;
  // With InDoubtResend the rows were only counted, not stranded, so the metric leaves them out.
  if (ctx.Metrics != nullptr && !ctx.InDoubtResend)
    ctx.Metrics->Stranded.fetch_add(static_cast<uint64_t>(rows));
  const std::string path = journal.Path();
  // One above both the file's and the database's generation, so the new file cannot pass for an
  // older one: 3 in the file and 5 in the database give 6.
  const uint64_t generation =
      std::max(journal.Found().Generation, known ? known->Generation : 0) + 1;
  const std::string aside = AsideName(path, env);
  journal.KeepAside(aside, generation);
  // Taken after KeepAside, so that it describes the new file and not the one set aside.
  const JournalPosition now{journal.Generation(), journal.SyncedSize()};
  LogError(ctx.Log,
           Format("journal %s is damaged: %s; it is kept as %s, and %s", path.c_str(),
                  damage.Describe().c_str(), aside.c_str(), Rows(rows, ctx).c_str()),
           env);
  // If this gives up, the new file is already in place and the database still names an older
  // generation, which FindDamage does not take for a loss.
  return UntilAnswered(
      *ctx.Reconnector,
      [&] { RecordJournalPosition(*ctx.Connection, ctx.PipeNo, ctx.WorkerNo, now); }, tell);
}

}  // namespace sptavrel
