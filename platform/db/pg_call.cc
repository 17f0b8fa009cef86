// One statement sent and awaited without blocking: the wait polls the socket in short steps, so a
// server that stopped answering costs at most the call's time-out, and a stop request at most a
// step.
#include <poll.h>

#include <cerrno>
#include <chrono>

#include "platform/db/pg_handle.h"
#include "platform/text/text.h"

namespace sptavrel::db {
namespace {

constexpr Oid kTextOid = 25;
constexpr Oid kInt4Oid = 23;
constexpr int kPollStepMs = 100;
// A stop request cuts a wait only once it has lasted this long: a healthy statement (an archive
// record, say) is let finish, a server that stopped answering is not waited for.
constexpr std::chrono::milliseconds kInterruptGrace{1000};

using Steady = std::chrono::steady_clock;

enum class Wait { Ready, Failed, TimedOut, Interrupted };

// Waits until a result can be taken without blocking.
Wait WaitForResult(PGconn* conn, const CallBound& bound, Steady::time_point started,
                   Steady::time_point deadline) {
  for (;;) {
    const int flushed = PQflush(conn);  // 0 all sent, 1 more to send, -1 error
    if (flushed < 0) return Wait::Failed;
    if (flushed == 0 && !PQisBusy(conn)) return Wait::Ready;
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

[[noreturn]] void Abandon(PgConnPtr& conn, Wait why, const CallBound& bound) {
  conn.reset();
  const std::string message =
      why == Wait::Interrupted
          ? "the call was abandoned: a stop was asked"
          : "no answer from the server within " + std::to_string(bound.timeout.count()) + " ms";
  throw DbError(kNoConnection + message, "08006");
}

}  // namespace

PgResultPtr PgRun(PgConnPtr& conn, const std::string& sql, const std::vector<BoundValue>& values,
                  const CallBound& bound) {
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
  PGconn* c = conn.get();
  const auto started = Steady::now();
  const auto deadline = started + bound.timeout;
  if (PQsendQueryParams(c, sql.c_str(), static_cast<int>(values.size()), types.data(), texts.data(),
                        nullptr, nullptr, 0) == 0)
    throw ResultError(c, nullptr);
  // A statement answers with one result and then none; the first error wins over later ones.
  PgResultPtr kept;
  bool kept_failed = false;
  for (;;) {
    const Wait w = WaitForResult(c, bound, started, deadline);
    if (w == Wait::TimedOut || w == Wait::Interrupted) Abandon(conn, w, bound);
    if (w == Wait::Failed) throw ResultError(c, kept_failed ? kept.get() : nullptr);
    PgResultPtr next(PQgetResult(c));
    if (!next) break;
    if (kept_failed) continue;
    const ExecStatusType status = PQresultStatus(next.get());
    kept_failed = status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK;
    kept = std::move(next);
  }
  if (!kept || kept_failed) throw ResultError(c, kept.get());
  return kept;
}

}  // namespace sptavrel::db
