#include "platform/db/pg_handle.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string_view>

#include "platform/db/host_list.h"
#include "platform/text/text.h"

namespace sptavrel::db {
namespace {

void IgnoreNotice(void*, const char*) {}

// libpq's own messages run over several lines ("...failed: No such file or directory\n\tIs the
// server running locally..."): one line reads better wherever they are shown or logged, and a log
// line would carry the breaks as visible escapes.
std::string OneLine(std::string_view message) {
  std::string out;
  bool blank = false;
  for (char c : text::Trim(message)) {
    bool space = c == '\n' || c == '\r' || c == '\t' || c == ' ';
    if (!space) out += blank ? std::string(" ") + c : std::string(1, c);
    blank = space;
  }
  return out;
}

DbError LostConnection(const std::string& message, std::string sqlstate) {
  return DbError(kNoConnection + message, std::move(sqlstate));
}

// The connect_timeout in effect for the connection (seconds; 10 when unset or 0).
int ConnectTimeout(PGconn* conn) {
  std::unique_ptr<PQconninfoOption, void (*)(PQconninfoOption*)> options(PQconninfo(conn),
                                                                         PQconninfoFree);
  for (PQconninfoOption* o = options.get(); o != nullptr && o->keyword != nullptr; ++o) {
    if (std::string_view(o->keyword) != "connect_timeout" || o->val == nullptr) continue;
    const int seconds = std::atoi(o->val);
    return seconds > 0 ? seconds : 10;
  }
  return 10;
}

struct ConninfoOptionsFree {
  void operator()(PQconninfoOption* o) const { PQconninfoFree(o); }
};

// The server options the conninfo asks for itself, so that ours are added to them, not put in
// their place.
std::string OwnServerOptions(const std::string& conninfo) {
  return ConninfoValue(conninfo, "options").value_or("");
}

// "connection to the server at HOST, port PORT", as far as libpq knows them yet.
std::string ServerName(PGconn* conn) {
  const char* host = PQhost(conn);
  const char* port = PQport(conn);
  std::string name = "connection to the server";
  if (host != nullptr && *host != '\0') name += std::string(" at ") + host;
  if (port != nullptr && *port != '\0') name += std::string(", port ") + port;
  return name;
}

// Drives a connection that PQconnectStartParams began until it is made or has failed, polling in
// short steps so that a stop request ends the wait. The connect time-out (10 s unless the
// conninfo says otherwise) bounds it; libpq's own waits are what PQconnectdb would have done.
void WaitForConnection(PGconn* conn, const std::atomic<bool>* interrupt) {
  const auto started = std::chrono::steady_clock::now();
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
    if (PQstatus(conn) == CONNECTION_BAD) return;
    if (interrupt != nullptr && interrupt->load())
      throw LostConnection("the connection was abandoned: a stop was asked", "08006");
    if (std::chrono::steady_clock::now() - started > std::chrono::seconds(ConnectTimeout(conn)))
      throw LostConnection(ServerName(conn) + " timed out", "08001");
    pollfd fd{PQsocket(conn), static_cast<short>(state == PGRES_POLLING_READING ? POLLIN : POLLOUT),
              0};
    if (fd.fd < 0) return;
    const int ready = poll(&fd, 1, 100);
    if (ready < 0 && errno != EINTR) return;
    if (ready > 0) state = PQconnectPoll(conn);
  }
}

// Connects as PgConnect does, with `host`'s keywords after the conninfo's (they win).
PgConnPtr ConnectTo(const std::string& conninfo, const HostKeywords& host,
                    const std::atomic<bool>* interrupt) {
  // Keywords are taken in order and a later one wins: the bounds before the expanded conninfo
  // are defaults it may override; the host, the encoding and date style after it are always
  // ours. Without them a server that accepts and never answers, or a peer that vanished, would
  // keep a caller waiting for ever.
  const std::string options = OwnServerOptions(conninfo) + " -c DateStyle=ISO,YMD";
  std::vector<const char*> keys = {
      "connect_timeout",  "keepalives",       "keepalives_idle", "keepalives_interval",
      "keepalives_count", "tcp_user_timeout", "dbname"};
  std::vector<const char*> values = {"10", "1", "10", "5", "3", "30000", conninfo.c_str()};
  for (const auto& [key, value] : host) {
    keys.push_back(key.c_str());
    values.push_back(value.c_str());
  }
  keys.insert(keys.end(), {"client_encoding", "options", nullptr});
  values.insert(values.end(), {"UTF8", options.c_str(), nullptr});
  PgConnPtr conn(PQconnectStartParams(keys.data(), values.data(), 1));
  if (!conn) throw LostConnection("out of memory", "08001");
  WaitForConnection(conn.get(), interrupt);
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    throw LostConnection(OneLine(PQerrorMessage(conn.get())), "08001");
  }
  PQsetNoticeProcessor(conn.get(), IgnoreNotice, nullptr);
  // Statements are sent and awaited without blocking, so that every wait has a bound.
  PQsetnonblocking(conn.get(), 1);
  return conn;
}

}  // namespace

std::optional<std::string> ConninfoValue(const std::string& conninfo, std::string_view keyword) {
  std::unique_ptr<PQconninfoOption, ConninfoOptionsFree> parsed(
      PQconninfoParse(conninfo.c_str(), nullptr));
  if (!parsed) return std::nullopt;
  for (PQconninfoOption* o = parsed.get(); o->keyword != nullptr; ++o)
    if (keyword == o->keyword && o->val != nullptr) return std::string(o->val);
  return std::nullopt;
}

bool IsConnectionState(const std::string& sqlstate) {
  return sqlstate.rfind("08", 0) == 0 || sqlstate == "57P01" || sqlstate == "57P02" ||
         sqlstate == "57P03";
}

PgConnPtr PgConnect(const std::string& conninfo, const std::atomic<bool>* interrupt) {
  const std::vector<HostKeywords> attempts = HostAttempts(conninfo);
  if (attempts.empty()) return ConnectTo(conninfo, {}, interrupt);
  // Each host on its own deadline, so that one that hangs costs its connect_timeout once and the
  // next is tried, as libpq's blocking connect does; a stop ends the whole list.
  std::string failures;
  for (const HostKeywords& host : attempts) {
    try {
      return ConnectTo(conninfo, host, interrupt);
    } catch (const DbError& e) {
      if (interrupt != nullptr && interrupt->load()) throw;
      std::string message = e.what();
      if (message.rfind(kNoConnection, 0) == 0) message.erase(0, sizeof kNoConnection - 1);
      failures += (failures.empty() ? "" : "; ") + message;
    }
  }
  throw LostConnection(failures, "08001");
}

DbError ResultError(PGconn* conn, const PGresult* res) {
  std::string sqlstate, message;
  if (res) {
    const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
    sqlstate = state ? state : "";
    const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
    const char* detail = PQresultErrorField(res, PG_DIAG_MESSAGE_DETAIL);
    message = primary ? primary : text::Trim(PQresultErrorMessage(res));
    if (detail) message += std::string(" (") + detail + ")";
  }
  if (message.empty()) message = OneLine(PQerrorMessage(conn));
  if (PQstatus(conn) != CONNECTION_OK || IsConnectionState(sqlstate)) {
    return LostConnection(message, sqlstate.empty() ? "08006" : sqlstate);
  }
  return DbError(message, sqlstate);
}

}  // namespace sptavrel::db
