// Statements sent and awaited without blocking: the wait polls the socket in short steps, so a
// server that stopped answering costs at most the call's time-out, and a stop request at most a
// step. Each statement text is prepared once per session and run by name after that, so the
// server neither parses nor plans it again.
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include "platform/db/pg_handle.h"
#include "platform/text/text.h"

namespace sptavrel::db {
namespace {

constexpr Oid kTextOid = 25;
constexpr Oid kInt4Oid = 23;
constexpr Oid kTextArrayOid = 1009;
constexpr Oid kInt4ArrayOid = 1007;

Oid TypeOf(BoundValue::Kind kind) {
  switch (kind) {
    case BoundValue::Text:
      return kTextOid;
    case BoundValue::Integer:
      return kInt4Oid;
    case BoundValue::TextArray:
      return kTextArrayOid;
    case BoundValue::IntegerArray:
      return kInt4ArrayOid;
    case BoundValue::Untyped:
      break;
  }
  return 0;
}
constexpr int kPollStepMs = 100;
// A stop request cuts a wait only once it has lasted this long: a healthy statement (an archive
// record, say) is let finish, a server that stopped answering is not waited for.
constexpr std::chrono::milliseconds kInterruptGrace{1000};

using Steady = std::chrono::steady_clock;

enum class Wait { Ready, Failed, TimedOut, Interrupted };

// What a wait is for: everything sent on its way, or a result that can be taken too.
enum class Until { Sent, Answered };

// Waits until `until` holds without blocking.
Wait WaitFor(PGconn* conn, const CallBound& bound, Steady::time_point started,
             Steady::time_point deadline, Until until = Until::Answered) {
  for (;;) {
    const int flushed = PQflush(conn);  // 0 all sent, 1 more to send, -1 error
    if (flushed < 0) return Wait::Failed;
    if (flushed == 0 && (until == Until::Sent || !PQisBusy(conn))) return Wait::Ready;
    if (bound.interrupt != nullptr && bound.interrupt->load() &&
        Steady::now() - started >= kInterruptGrace)
      return Wait::Interrupted;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
    if (left.count() <= 0) return Wait::TimedOut;
    pollfd fd{PQsocket(conn), static_cast<short>(POLLIN | (flushed == 1 ? POLLOUT : 0)), 0};
    if (fd.fd < 0) return Wait::Failed;
    const int step = static_cast<int>(std::min<int64_t>(left.count(), kPollStepMs));
    if (poll(&fd, 1, step) < 0 && errno != EINTR) return Wait::Failed;
    if ((fd.revents & (POLLIN | POLLERR | POLLHUP)) != 0 && PQconsumeInput(conn) == 0)
      return Wait::Failed;
  }
}

[[noreturn]] void Abandon(PgSession& session, Wait why, const CallBound& bound) {
  session.Reset();
  const std::string message =
      why == Wait::Interrupted
          ? "the call was abandoned: a stop was asked"
          : "no answer from the server within " + std::to_string(bound.timeout.count()) + " ms";
  throw DbError(kNoConnection + message, "08006");
}

bool Failed(const PGresult* r) {
  const ExecStatusType status = PQresultStatus(r);
  return status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK;
}

// The result of what was sent last: one result and then none; the first error wins.
PgResultPtr TakeResult(PgSession& session, const CallBound& bound) {
  PGconn* c = session.conn.get();
  const auto started = Steady::now();
  const auto deadline = started + bound.timeout;
  PgResultPtr kept;
  for (;;) {
    const Wait w = WaitFor(c, bound, started, deadline);
    if (w == Wait::TimedOut || w == Wait::Interrupted) Abandon(session, w, bound);
    if (w == Wait::Failed) throw ResultError(c, kept && Failed(kept.get()) ? kept.get() : nullptr);
    PgResultPtr next(PQgetResult(c));
    if (!next) break;
    if (!kept || !Failed(kept.get())) kept = std::move(next);
  }
  if (!kept || Failed(kept.get())) throw ResultError(c, kept.get());
  return kept;
}

struct Bound {
  std::vector<const char*> texts;
  std::vector<int> lengths;
  std::vector<Oid> types;
  std::string key;  // the statement text and its types: what a prepared statement is made for
};

Bound BindAll(const std::string& sql, const std::vector<BoundValue>& values) {
  Bound b;
  b.key = sql;
  b.key.push_back('\0');
  for (const auto& v : values) {
    b.texts.push_back(v.text.c_str());
    b.lengths.push_back(static_cast<int>(v.text.size()));
    const Oid type = TypeOf(v.kind);
    b.types.push_back(type);
    b.key += std::to_string(type) + ",";
  }
  return b;
}

// The name of the session's prepared statement for `b`, preparing it first when it is new.
const std::string& Prepared(PgSession& session, const std::string& sql, const Bound& b,
                            const CallBound& bound) {
  auto it = session.prepared.find(b.key);
  if (it != session.prepared.end()) return it->second;
  std::string name = "s";  // built in two steps: GCC 12 warns wrongly of "s" + to_string
  name += std::to_string(++session.statements);
  if (PQsendPrepare(session.conn.get(), name.c_str(), sql.c_str(), static_cast<int>(b.types.size()),
                    b.types.data()) == 0)
    throw ResultError(session.conn.get(), nullptr);
  TakeResult(session, bound);
  return session.prepared.emplace(b.key, name).first->second;
}

}  // namespace

void PgSession::Reset() {
  conn.reset();
  prepared.clear();
  pending = false;
}

void PgSend(PgSession& session, const std::string& sql, const std::vector<BoundValue>& values,
            const CallBound& bound, bool prepare) {
  if (session.pending) throw DbError("a statement is still under way on this connection");
  const Bound b = BindAll(sql, values);
  PGconn* c = session.conn.get();
  const int n = static_cast<int>(values.size());
  int sent;
  if (prepare) {
    const std::string& name = Prepared(session, sql, b, bound);
    sent = PQsendQueryPrepared(c, name.c_str(), n, b.texts.data(), b.lengths.data(), nullptr, 0);
  } else {
    sent = PQsendQueryParams(c, sql.c_str(), n, b.types.data(), b.texts.data(), b.lengths.data(),
                             nullptr, 0);
  }
  if (sent == 0) throw ResultError(c, nullptr);
  session.pending = true;
}

PgResultPtr PgWait(PgSession& session, const CallBound& bound) {
  session.pending = false;
  try {
    return TakeResult(session, bound);
  } catch (const DbError& e) {
    if (IsStalePrepared(e)) session.prepared.clear();
    throw;
  }
}

namespace {

// Sends one statement of a batch; false when libpq refused it.
bool SendInPipeline(PgSession& session, const BatchStatement& s, const Bound& b,
                    const std::string& name) {
  PGconn* c = session.conn.get();
  const int n = static_cast<int>(s.values.size());
  if (!name.empty())
    return PQsendQueryPrepared(c, name.c_str(), n, b.texts.data(), b.lengths.data(), nullptr, 0);
  return PQsendQueryParams(c, s.sql.c_str(), n, b.types.data(), b.texts.data(), b.lengths.data(),
                           nullptr, 0);
}

[[noreturn]] void FailExchange(PgSession& session, const PGresult* res) {
  const DbError error = ResultError(session.conn.get(), res);
  session.Reset();  // left in pipeline mode with results unread: no known state
  throw error;
}

// Waits until everything sent is on its way: a batch left half in libpq's buffer would keep the
// server idle until its result is asked for.
void FlushAll(PgSession& session, const CallBound& bound) {
  const auto started = Steady::now();
  const Wait w = WaitFor(session.conn.get(), bound, started, started + bound.timeout, Until::Sent);
  if (w == Wait::TimedOut || w == Wait::Interrupted) Abandon(session, w, bound);
  if (w == Wait::Failed) FailExchange(session, nullptr);
}

}  // namespace

void PgSendBatch(PgSession& session, const std::vector<BatchStatement>& statements,
                 const CallBound& bound) {
  if (session.pending) throw DbError("a statement is still under way on this connection");
  // A session the server ended meanwhile is told now, not when the answers are asked for: the
  // caller would go on working on leases it may no longer hold. The server's last words come
  // before the end of the stream, so the input is read twice: the second read meets the end.
  PGconn* c = session.conn.get();
  for (int read = 0; read < 2; ++read)
    if (PQconsumeInput(c) == 0 || PQstatus(c) != CONNECTION_OK) FailExchange(session, nullptr);
  // New statements are prepared first, each in its own exchange, so that the batch only runs.
  std::vector<Bound> binds;
  std::vector<std::string> names;
  for (const BatchStatement& s : statements) {
    binds.push_back(BindAll(s.sql, s.values));
    names.push_back(s.prepare ? Prepared(session, s.sql, binds.back(), bound) : std::string());
  }
  if (PQenterPipelineMode(c) == 0) FailExchange(session, nullptr);
  for (size_t i = 0; i < statements.size(); ++i)
    if (!SendInPipeline(session, statements[i], binds[i], names[i])) FailExchange(session, nullptr);
  if (PQpipelineSync(c) == 0) FailExchange(session, nullptr);
  FlushAll(session, bound);
  session.pending = true;
}

void PgWaitBatch(PgSession& session, size_t count, const CallBound& bound, size_t* failed_at) {
  *failed_at = count;
  if (!session.conn || !session.pending)
    throw DbError(std::string(kNoConnection) + "the batch under way went with its session",
                  "08006");
  session.pending = false;
  // Each statement's results end with a null; after a failure the server skips the rest up to
  // the sync (PGRES_PIPELINE_ABORTED), and the sync's own result ends the batch.
  PGconn* c = session.conn.get();
  const auto started = Steady::now();
  const auto deadline = started + bound.timeout;
  std::optional<DbError> first;
  for (size_t index = 0;;) {
    // A session that ended (terminated, say) answers nothing more: its error, if it sent one,
    // is what the caller hears.
    if (PQstatus(c) != CONNECTION_OK || index > count) {
      if (!first) FailExchange(session, nullptr);
      session.Reset();
      throw *first;
    }
    const Wait w = WaitFor(c, bound, started, deadline);
    if (w == Wait::TimedOut || w == Wait::Interrupted) Abandon(session, w, bound);
    if (w == Wait::Failed) FailExchange(session, nullptr);
    PgResultPtr r(PQgetResult(c));
    if (!r) {
      ++index;
      continue;
    }
    const ExecStatusType status = PQresultStatus(r.get());
    if (status == PGRES_PIPELINE_SYNC) break;
    if (status == PGRES_PIPELINE_ABORTED || !Failed(r.get()) || first) continue;
    first = ResultError(c, r.get());
    *failed_at = index;
  }
  if (PQexitPipelineMode(c) == 0) FailExchange(session, nullptr);
  if (!first) return;
  if (IsStalePrepared(*first)) session.prepared.clear();
  throw *first;
}

bool IsStalePrepared(const DbError& e) {
  return e.SqlState() == "26000" ||
         (e.SqlState() == "0A000" &&
          std::string(e.what()).find("cached plan must not change result type") !=
              std::string::npos);
}

PgResultPtr PgRun(PgSession& session, const std::string& sql, const std::vector<BoundValue>& values,
                  const CallBound& bound, bool prepare) {
  PgSend(session, sql, values, bound, prepare);
  return PgWait(session, bound);
}

}  // namespace sptavrel::db
