#include "platform/db/pg_handle.h"

#include <string_view>

#include "platform/text/text.h"

namespace sptavrel::db {
namespace {

void IgnoreNotice(void*, const char*) {}

DbError LostConnection(const std::string& message, std::string sqlstate) {
  return DbError(kNoConnection + message, std::move(sqlstate));
}

struct ConninfoOptionsFree {
  void operator()(PQconninfoOption* o) const { PQconninfoFree(o); }
};

// The server options the conninfo asks for itself, so that ours are added to them, not put in
// their place.
std::string OwnServerOptions(const std::string& conninfo) {
  std::unique_ptr<PQconninfoOption, ConninfoOptionsFree> parsed(
      PQconninfoParse(conninfo.c_str(), nullptr));
  if (!parsed) return {};
  for (PQconninfoOption* o = parsed.get(); o->keyword != nullptr; ++o)
    if (std::string_view(o->keyword) == "options" && o->val != nullptr) return o->val;
  return {};
}

}  // namespace

bool IsConnectionState(const std::string& sqlstate) {
  return sqlstate.rfind("08", 0) == 0 || sqlstate == "57P01" || sqlstate == "57P02" ||
         sqlstate == "57P03";
}

PgConnPtr PgConnect(const std::string& conninfo) {
  // Keywords are taken in order and a later one wins: the bounds before the expanded conninfo
  // are defaults it may override; the encoding and date style after it are always ours. Without
  // them a server that accepts and never answers, or a peer that vanished, would keep a caller
  // waiting for ever.
  const std::string options = OwnServerOptions(conninfo) + " -c DateStyle=ISO,YMD";
  const char* keys[] = {"connect_timeout",  "keepalives",     "keepalives_idle",
                        "keepalives_interval", "keepalives_count", "tcp_user_timeout",
                        "dbname",           "client_encoding", "options",
                        nullptr};
  const char* values[] = {"10", "1", "10", "5", "3", "30000", conninfo.c_str(), "UTF8",
                          options.c_str(), nullptr};
  PgConnPtr conn(PQconnectdbParams(keys, values, 1));
  if (!conn) throw LostConnection("out of memory", "08001");
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    throw LostConnection(text::Trim(PQerrorMessage(conn.get())), "08001");
  }
  PQsetNoticeProcessor(conn.get(), IgnoreNotice, nullptr);
  // Statements are sent and awaited without blocking, so that every wait has a bound.
  PQsetnonblocking(conn.get(), 1);
  return conn;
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
  if (message.empty()) message = text::Trim(PQerrorMessage(conn));
  if (PQstatus(conn) != CONNECTION_OK || IsConnectionState(sqlstate)) {
    return LostConnection(message, sqlstate.empty() ? "08006" : sqlstate);
  }
  return DbError(message, sqlstate);
}

}  // namespace sptavrel::db
