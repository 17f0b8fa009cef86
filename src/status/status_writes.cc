/*
 * Collects outcomes in pending_ and writes them together between BEGIN and COMMIT. Flush empties
 * the list into WriteBatch, which builds the statements through AddCalls; when that fails, failed_
 * runs first and then write_one_ for each outcome. one_call_ picks the form of the calls and, once
 * cleared, stays cleared.
 */
#include "src/status/status_writes.h"

#include "src/common/db_params.h"
#include "src/contracts/host_database.h"

namespace sptavrel {

void BindStatusParams(db::StoredProc& proc, const std::string& sendserial, const char* status) {
  proc.ClearParameters();
  proc.CreateParameter("p_sendserial", db::DataType::String, 50, sendserial);
  proc.CreateParameter("p_spstatus", db::DataType::String, 10, status);
  proc.CreateParameter("p_reporttime", db::DataType::String, 20, "");
  proc.CreateParameter("p_errorCode", db::DataType::String, 20, "");
  proc.CreateParameter("p_errormsg", db::DataType::String, 20, "");
  proc.CreateParameter("p_pipeno", db::DataType::String, 10, kChannelPipe);
}

namespace {

constexpr char kNoSuchProcedure[] = "42883";

}  // namespace

StatusWrites::StatusWrites(db::Connection* connection, const std::string& package, Failed failed,
                           WriteOne write_one)
    : connection_(connection),
      scratch_(nullptr, package + ".doFail_tavrel"),
      batch_proc_(package + ".doFail_tavrel_batch"),
      batch_(connection),
      failed_(std::move(failed)),
      write_one_(std::move(write_one)) {}

void StatusWrites::Add(const std::string& sendserial, const char* status) {
  pending_.emplace_back(sendserial, status);
}

bool StatusWrites::Flush() {
  // The swap leaves pending_ empty before any callback runs, so the outcomes of this pass are not
  // written again by the next Flush.
  Pending pending;
  pending.swap(pending_);
  if (pending.empty() || WriteBatch(pending)) return true;
  for (const auto& [serial, status] : pending) write_one_(serial, status);
  return false;
}

bool StatusWrites::WriteBatch(const Pending& pending) {
  try {
    batch_.Clear();
    batch_.AddStatement("BEGIN");
    AddCalls(pending);
    batch_.AddStatement("COMMIT");
    batch_.Run();
    return true;
  } catch (const db::DbError& e) {
    // Committed or not (an answer lost with the connection), each is written again on its own:
    // a status written twice is the same outcome.
    db::RollBackOrClose(*connection_);
    // The retry cannot recurse again: one_call_ is now false, so a second missing-procedure error
    // goes to failed_. Clear drops the statements of the first try.
    if (one_call_ && e.SqlState() == kNoSuchProcedure) {
      one_call_ = false;
      return WriteBatch(pending);
    }
    failed_(e);
    return false;
  }
}

void StatusWrites::AddCalls(const Pending& pending) {
  if (!one_call_) {
    // Three outcomes make three calls here, but below one call with two arrays of three elements.
    for (const auto& [serial, status] : pending) {
      BindStatusParams(scratch_, serial, status);
      batch_.AddCall(scratch_.ProcName(), scratch_.Parameters());
    }
    return;
  }
  db::Parameter serials = InputParam("p_sendserial", db::DataType::StringArray, 50, "");
  db::Parameter statuses = InputParam("p_spstatus", db::DataType::StringArray, 10, "");
  // Both arrays grow in step, so element i of each belongs to the same segment.
  for (const auto& [serial, status] : pending) {
    serials.Elements.push_back(serial);
    statuses.Elements.push_back(status);
  }
  batch_.AddCall(batch_proc_, {std::move(serials), std::move(statuses),
                               InputParam("p_pipeno", db::DataType::String, 10, kChannelPipe)});
}

}  // namespace sptavrel
