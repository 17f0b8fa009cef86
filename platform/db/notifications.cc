// LISTEN and the wait for a notification: the socket polled in short steps, so that the wait
// keeps its bound and a stop request ends it.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "platform/db/db.h"
#include "platform/db/pg_handle.h"

namespace sptavrel::db {
namespace {

constexpr Millis kStep{100};

struct NotifyFree {
  void operator()(PGnotify* n) const { PQfreemem(n); }
};

// Takes what libpq has already read off the socket.
bool TakeNotifications(PGconn* conn, std::vector<Notification>* got) {
  bool any = false;
  while (std::unique_ptr<PGnotify, NotifyFree> n{PQnotifies(conn)}) {
    any = true;
    if (got != nullptr) got->push_back({n->relname, n->extra != nullptr ? n->extra : ""});
  }
  return any;
}

}  // namespace

void Connection::Listen(const std::string& channel) {
  if (std::find(channels_.begin(), channels_.end(), channel) == channels_.end())
    channels_.push_back(channel);
  if (Connected()) ListenNow(channel);
}

void Connection::ListenNow(const std::string& channel) {
  std::unique_ptr<char, decltype(&PQfreemem)> quoted(
      PQescapeIdentifier(impl_->conn.get(), channel.data(), channel.size()), PQfreemem);
  if (!quoted) throw ResultError(impl_->conn.get(), nullptr);
  PgRun(*impl_, std::string("LISTEN ") + quoted.get(), {}, CallBound{call_timeout_, interrupt_},
        /*prepare=*/false);
}

bool Connection::WaitForNotification(Millis max, std::vector<Notification>* got) {
  if (!Connected()) Open();
  PGconn* conn = impl_->conn.get();
  if (TakeNotifications(conn, got)) return true;
  const auto until = std::chrono::steady_clock::now() + max;
  // The socket is looked at once even when `max` is 0 or has passed: a caller that keeps its own
  // clock asks without waiting.
  for (bool first = true;; first = false) {
    if (interrupt_ != nullptr && interrupt_->load()) return false;
    auto left = std::chrono::ceil<Millis>(until - std::chrono::steady_clock::now());
    if (left <= Millis(0) && !first) return false;
    left = std::max(left, Millis(0));
    pollfd fd{PQsocket(conn), POLLIN, 0};
    int ready = poll(&fd, 1, static_cast<int>(std::min(left, kStep).count()));
    if (ready < 0 && errno != EINTR) {
      impl_->Reset();
      throw DbError(std::string(kNoConnection) +
                        "the wait for a notification failed: " + std::strerror(errno),
                    "08006");
    }
    if (ready <= 0) continue;
    if (PQconsumeInput(conn) == 0 || PQstatus(conn) != CONNECTION_OK) break;
    if (TakeNotifications(conn, got)) return true;
  }
  DbError lost = ResultError(conn, nullptr);
  impl_->Reset();
  throw lost;
}

}  // namespace sptavrel::db
