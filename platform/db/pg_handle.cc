#include "platform/db/pg_handle.h"

#include "platform/text/text.h"

namespace sptavrel::db {
namespace {

constexpr Oid kTextOid = 25;
constexpr Oid kInt4Oid = 23;

void IgnoreNotice(void*, const char*) {}

DbError LostConnection(const std::string& message, std::string sqlstate) {
  return DbError(kNoConnection + message, std::move(sqlstate));
}

}  // namespace

bool IsConnectionState(const std::string& sqlstate) {
  return sqlstate.rfind("08", 0) == 0 || sqlstate == "57P01" || sqlstate == "57P02" ||
         sqlstate == "57P03";
}

PgConnPtr PgConnect(const std::string& conninfo) {
  // The conninfo is expanded first; the keywords after it win, so the encoding is always UTF8.
  const char* keys[] = {"dbname", "client_encoding", "options", nullptr};
  const char* values[] = {conninfo.c_str(), "UTF8", "-c DateStyle=ISO,YMD", nullptr};
  PgConnPtr conn(PQconnectdbParams(keys, values, 1));
  if (!conn) throw LostConnection("out of memory", "08001");
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    throw LostConnection(text::Trim(PQerrorMessage(conn.get())), "08001");
  }
  PQsetNoticeProcessor(conn.get(), IgnoreNotice, nullptr);
  return conn;
}

PgResultPtr PgRun(PGconn* conn, const std::string& sql, const std::vector<BoundValue>& values) {
  std::vector<const char*> texts;
  std::vector<Oid> types;
  texts.reserve(values.size());
  types.reserve(values.size());
  for (const auto& v : values) {
    texts.push_back(v.text.c_str());
    types.push_back(v.kind == BoundValue::Integer ? kInt4Oid
                    : v.kind == BoundValue::Text  ? kTextOid
                                                  : 0);
  }
  PgResultPtr res(PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()), types.data(),
                               texts.data(), nullptr, nullptr, 0));
  ExecStatusType status = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return res;

  std::string sqlstate, message;
  if (res) {
    const char* state = PQresultErrorField(res.get(), PG_DIAG_SQLSTATE);
    sqlstate = state ? state : "";
    const char* primary = PQresultErrorField(res.get(), PG_DIAG_MESSAGE_PRIMARY);
    const char* detail = PQresultErrorField(res.get(), PG_DIAG_MESSAGE_DETAIL);
    message = primary ? primary : text::Trim(PQresultErrorMessage(res.get()));
    if (detail) message += std::string(" (") + detail + ")";
  }
  if (message.empty()) message = text::Trim(PQerrorMessage(conn));
  if (PQstatus(conn) != CONNECTION_OK || IsConnectionState(sqlstate)) {
    throw LostConnection(message, sqlstate.empty() ? "08006" : sqlstate);
  }
  throw DbError(message, sqlstate);
}

}  // namespace sptavrel::db
