#include "src/status/status_writes.h"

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

StatusWrites::StatusWrites(db::Connection* connection, std::string proc_name, Failed failed,
                           WriteOne write_one)
    : connection_(connection),
      scratch_(nullptr, std::move(proc_name)),
      batch_(connection),
      failed_(std::move(failed)),
      write_one_(std::move(write_one)) {}

void StatusWrites::Add(const std::string& sendserial, const char* status) {
  pending_.emplace_back(sendserial, status);
}

bool StatusWrites::Flush() {
  std::vector<std::pair<std::string, const char*>> pending;
  pending.swap(pending_);
  if (pending.empty() || WriteBatch(pending)) return true;
  for (const auto& [serial, status] : pending) write_one_(serial, status);
  return false;
}

bool StatusWrites::WriteBatch(const std::vector<std::pair<std::string, const char*>>& pending) {
  try {
    batch_.Clear();
    batch_.AddStatement("BEGIN");
    for (const auto& [serial, status] : pending) {
      BindStatusParams(scratch_, serial, status);
      batch_.AddCall(scratch_.ProcName(), scratch_.Parameters());
    }
    batch_.AddStatement("COMMIT");
    batch_.Run();
    return true;
  } catch (const db::DbError& e) {
    // Committed or not (an answer lost with the connection), each is written again on its own:
    // a status written twice is the same outcome.
    db::RollBackOrClose(*connection_);
    failed_(e);
    return false;
  }
}

}  // namespace sptavrel
