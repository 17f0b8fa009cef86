#include <cstdlib>

#include "platform/db/db.h"
#include "platform/db/pg_handle.h"
#include "platform/text/text.h"

namespace sptavrel::db {
namespace {

Millis DefaultCallTimeout() {
  const char* value = std::getenv("SPTAVREL_DB_TIMEOUT_MS");
  std::optional<int32_t> ms = value ? text::ParseInt32(text::Trim(value)) : std::nullopt;
  return Millis(ms && *ms > 0 ? *ms : 30000);
}

// "SELECT set_config($1, $2, false), ..., pg_backend_pid(), <start>" for the settings.
std::string SessionStatement(size_t settings) {
  std::string sql = "SELECT ";
  for (size_t i = 0; i < settings; ++i)
    sql += "set_config($" + std::to_string(2 * i + 1) + ", $" + std::to_string(2 * i + 2) +
           ", false), ";
  return sql +
         "pg_backend_pid() AS pid, (SELECT (extract(epoch FROM backend_start) * 1000000)::bigint "
         "FROM pg_stat_activity WHERE pid = pg_backend_pid()) AS started";
}

}  // namespace

Connection::Connection() : call_timeout_(DefaultCallTimeout()), impl_(std::make_unique<Impl>()) {}
Connection::Connection(std::string connection_string)
    : connection_string_(std::move(connection_string)),
      call_timeout_(DefaultCallTimeout()),
      impl_(std::make_unique<Impl>()) {}
Connection::~Connection() = default;

std::string Connection::ConnectionString() const {
  std::lock_guard<std::mutex> lock(string_mu_);
  return connection_string_;
}

void Connection::SetConnectionString(std::string connection_string) {
  std::lock_guard<std::mutex> lock(string_mu_);
  connection_string_ = std::move(connection_string);
}

void Connection::Open() {
  if (Connected()) return;
  impl_->Reset();
  std::string conninfo = ConnectionString();
  // libpq would fill an empty string from the environment and reach whatever server that
  // names; a host without a configured database must hear so instead. Retrying cannot mend
  // it, so it is not reported as a lost connection.
  if (text::Trim(conninfo).empty()) throw DbError("connection string is empty");
  impl_->conn = PgConnect(conninfo, interrupt_);
  try {
    StartSession();
  } catch (...) {
    impl_->Reset();
    throw;
  }
}

// One round trip per connection: the settings, and who the session is, for a caller that must
// later tell its own earlier session from another one.
void Connection::StartSession() {
  std::vector<BoundValue> values;
  for (const auto& [name, value] : session_settings_) {
    values.push_back({name, BoundValue::Text});
    values.push_back({value, BoundValue::Text});
  }
  PgResultPtr row = PgRun(*impl_, SessionStatement(session_settings_.size()), values,
                          CallBound{call_timeout_, interrupt_}, /*prepare=*/false);
  const int fields = PQnfields(row.get());
  backend_pid_ = std::atoi(PQgetvalue(row.get(), 0, fields - 2));
  backend_start_us_ = std::atoll(PQgetvalue(row.get(), 0, fields - 1));
  // A new session listens on nothing: what the connection listened on before a reconnection
  // is asked for again, so that no wake-up is lost for good.
  for (const std::string& channel : channels_) ListenNow(channel);
}

void Connection::Close() { impl_->Reset(); }

bool Connection::Connected() const {
  return impl_->conn && PQstatus(impl_->conn.get()) == CONNECTION_OK;
}

bool Connection::InTransaction() const {
  return Connected() && PQtransactionStatus(impl_->conn.get()) == PQTRANS_INTRANS;
}

CallBound BoundOf(const Connection& connection) {
  return CallBound{connection.CallTimeout(), connection.Interrupt()};
}

PgResultPtr RunOn(Connection* connection, const std::string& sql,
                  const std::vector<BoundValue>& values) {
  SendOn(connection, sql, values);
  try {
    return WaitOn(connection);
  } catch (const DbError& e) {
    // The prepared statement no longer fits the database (db/ was loaded again): it was dropped,
    // and the statement is prepared anew once.
    if (!IsStalePrepared(e)) throw;
  }
  SendOn(connection, sql, values);
  return WaitOn(connection);
}

void SendOn(Connection* connection, const std::string& sql, const std::vector<BoundValue>& values) {
  if (!connection) throw DbError("no connection set");
  if (!connection->Connected()) connection->Open();
  PgSend(*connection->impl(), sql, values, BoundOf(*connection));
}

PgResultPtr WaitOn(Connection* connection) {
  if (!connection) throw DbError("no connection set");
  return PgWait(*connection->impl(), BoundOf(*connection));
}

void RollBackOrClose(Connection& connection) noexcept {
  if (!connection.Connected()) return;
  try {
    PgRun(*connection.impl(), "ROLLBACK", {}, BoundOf(connection), /*prepare=*/false);
  } catch (...) {
    connection.Close();  // opened anew by the next command
  }
}

}  // namespace sptavrel::db
