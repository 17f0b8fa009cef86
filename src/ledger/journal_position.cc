/*
 * Carries a journal's generation and length to and from the database through stored procedures,
 * each number sent as decimal text. JournalPositionParams builds the argument list and
 * RecordJournalPosition binds it, so a caller with a transaction of its own can bind the same list
 * there. UntilAnswered knows nothing of positions: it repeats a database call across outages.
 */
#include "src/ledger/journal_position.h"

#include "platform/text/text.h"
#include "src/common/db_params.h"
#include "src/common/db_retry.h"

namespace sptavrel {
namespace {

db::Parameter Text(const char* name, int size, std::string value) {
  return InputParam(name, db::DataType::String, size, std::move(value));
}

}  // namespace

std::vector<db::Parameter> JournalPositionParams(int32_t pipe_no, int32_t worker_no,
                                                 const JournalPosition& position) {
  // Twenty characters hold the largest 64-bit generation, 18446744073709551615.
  return {Text("p_childpipe", 11, std::to_string(pipe_no)),
          Text("p_threadno", 10, std::to_string(worker_no)),
          Text("p_generation", 20, std::to_string(position.Generation)),
          Text("p_position", 20, std::to_string(position.Length))};
}

std::optional<JournalPosition> ReadJournalPosition(db::Connection& connection, int32_t pipe_no,
                                                   int32_t worker_no) {
  db::StoredProc proc(&connection, "pkg_sms_send.getJournalPosition");
  proc.CreateParameter("p_childpipe", db::DataType::String, 11, std::to_string(pipe_no));
  proc.CreateParameter("p_threadno", db::DataType::String, 10, std::to_string(worker_no));
  proc.Open();
  if (proc.Eof()) return std::nullopt;
  const std::optional<int64_t> generation = text::ParseInt64(proc.FieldAsString("l_generation"));
  const std::optional<int64_t> length = text::ParseInt64(proc.FieldAsString("l_position"));
  proc.Close();
  // Broken values throw instead of giving nullopt, which would tell the caller that the database
  // knows nothing of the journal. The sign is checked before the casts below, where -1 would turn
  // into 18446744073709551615.
  if (!generation || !length || *generation < 0 || *length < 0)
    throw db::DbError("the database's position of journal " + std::to_string(pipe_no) + "-" +
                      std::to_string(worker_no) + " is not a pair of whole numbers");
  return JournalPosition{static_cast<uint64_t>(*generation), static_cast<size_t>(*length)};
}

void RecordJournalPosition(db::Connection& connection, int32_t pipe_no, int32_t worker_no,
                           const JournalPosition& position) {
  db::StoredProc proc(&connection, kSetJournalPosition);
  BindParams(proc, JournalPositionParams(pipe_no, worker_no, position));
  proc.ExecProc();
}

bool UntilAnswered(DbReconnector& reconnector, const std::function<void()>& call,
                   const std::function<void(const std::string&)>& tell) {
  for (;;) {
    try {
      // Runs again from its start after each recovery, so it must bear being repeated, even when
      // an earlier try got part of its work done.
      call();
      reconnector.Answered();
      return true;
    } catch (const std::exception& e) {
      if (ClassifyDbFailure(e) != DbFailure::Transient) throw;
      if (!reconnector.Recover(e, tell)) return false;
    }
  }
}

}  // namespace sptavrel
