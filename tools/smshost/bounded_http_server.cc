/*
 * Answers GET and HEAD requests for a fixed list of routes, with a cap on open connections. While
 * it runs, one loop thread alone owns the connection table and polls the listener, the connections
 * and an eventfd. Quick routes are answered on that thread; slow ones are queued to a maker
 * thread, whose replies come back through a second queue and a wake-up. Both queues are guarded by
 * mu_ and name connections by id, so a reply for one closed meanwhile is dropped.
 */
#include "tools/smshost/bounded_http_server.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "tools/smshost/http_request.h"

namespace sptavrel::host {
namespace {

// Waiting connections cost the kernel, not this process, a descriptor.
constexpr int kBacklog = 128;
constexpr char kBusy[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Tries the resolved addresses in turn and keeps the first that can be bound and listened on, or
// returns -1. An empty host means all local addresses. The port is read back from the socket, so
// with port 0 `bound` gets the one the system picked.
int Listen(const std::string& host, int port, int& bound) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.empty() ? nullptr : host.c_str(), std::to_string(port).c_str(), &hints,
                  &found) != 0)
    return -1;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, kBacklog) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (fd >= 0 && getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    bound = ntohs(addr.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  }
  return fd;
}

}  // namespace

// Goes from Reading to Writing, by way of Making for a slow route, and back to Reading if kept
// alive. It owns its descriptor, so erasing it from the table closes the socket.
struct BoundedHttpServer::Connection {
  enum class State { Reading, Making, Writing };
  uint64_t Id = 0;
  int Fd = -1;
  State Now = State::Reading;
  SteadyPoint Since;  // when the wait for a request (Reading) or for the answer to go began
  std::string In, Out;
  size_t Written = 0;
  bool KeepAlive = false;
  bool HeadOnly = false;
  ~Connection() {
    if (Fd >= 0) close(Fd);
  }
};

BoundedHttpServer::BoundedHttpServer(const std::string& host, int port, std::vector<Route> routes,
                                     Limits limits, Env& env)
    : env_(env), limits_(limits), routes_(std::move(routes)) {
  listen_fd_ = Listen(host, port, port_);
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // The destructor does not run when a constructor throws, so whichever descriptor was opened is
  // closed by hand. The threads start only after this check.
  if (listen_fd_ < 0 || wake_fd_ < 0) {
    if (listen_fd_ >= 0) close(listen_fd_);
    if (wake_fd_ >= 0) close(wake_fd_);
    throw std::runtime_error("metrics: cannot listen on " + host + ":" + std::to_string(port));
  }
  maker_ = std::thread([this] { MakeSlowRoutes(); });
  loop_ = std::thread([this] { Loop(); });
}

BoundedHttpServer::~BoundedHttpServer() {
  {
    std::lock_guard<std::mutex> lock(mu_);  // the maker is waiting or will see it
    stop_ = true;
  }
  // Ends a poll in progress, so the loop sees stop_ at once. The descriptors are closed only after
  // both joins, and a slow route already running is waited for.
  Wake();
  work_.notify_all();
  loop_.join();
  maker_.join();
  connections_.clear();
  close(listen_fd_);
  close(wake_fd_);
}

void BoundedHttpServer::Wake() {
  uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
}

void BoundedHttpServer::Loop() {
  std::vector<pollfd> fds;
  std::vector<uint64_t> ids;
  while (!stop_) {
    fds.clear();
    ids.clear();
    fds.push_back({wake_fd_, POLLIN, 0});
    const bool accepting = env_.SteadyNow() >= accept_paused_until_;
    // poll skips a negative descriptor, so a paused listener keeps its slot and connection i stays
    // at index i + 2.
    fds.push_back({accepting ? listen_fd_ : -1, POLLIN, 0});
    for (auto& [id, c] : connections_) {
      // With no events asked for, a connection in Making still reports errors and hang-ups, while
      // further input waits in the kernel.
      short events = c->Now == Connection::State::Reading   ? POLLIN
                     : c->Now == Connection::State::Writing ? POLLOUT
                                                            : 0;
      fds.push_back({c->Fd, events, 0});
      ids.push_back(id);
    }
    if (poll(fds.data(), fds.size(), PollTimeout()) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) {
      uint64_t drained;
      // The first read resets the eventfd's counter and the next fails because it is non-blocking,
      // which ends the loop.
      while (read(wake_fd_, &drained, sizeof drained) > 0) {
      }
    }
    TakeMade();
    for (size_t i = 0; i < ids.size(); ++i) {
      // Looked up again by id, because TakeMade may have closed it. It may also have changed state
      // since the poll; the sockets are non-blocking, so a read or write that is not ready just
      // returns.
      auto it = connections_.find(ids[i]);
      if (it == connections_.end() || fds[i + 2].revents == 0) continue;
      Connection& c = *it->second;
      if ((fds[i + 2].revents & (POLLERR | POLLNVAL)) != 0)
        Close(ids[i]);
      else if (c.Now == Connection::State::Reading)
        Read(c);
      else if (c.Now == Connection::State::Writing)
        Write(c);
      else if ((fds[i + 2].revents & POLLHUP) != 0)
        Close(ids[i]);
    }
    CloseExpired();
    // Comes after the closing, so places freed in this round are available to newcomers.
    if (accepting && (fds[1].revents & POLLIN) != 0) Accept();
  }
}

// A connection that never made it into the table gets a short refusal it may read or not.
void BoundedHttpServer::Accept() {
  for (;;) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      Admit(fd);
      continue;
    }
    // Out of descriptors (the workers took them): the newcomers wait in the backlog, and the
    // loop looks again shortly instead of spinning on a listener that stays readable.
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
      accept_paused_until_ = env_.SteadyNow() + Millis(100);
    return;
  }
}

// The connection a newcomer may take the place of: one waiting for a request that has sent
// nothing (none read, none arrived), else one with a request begun but not finished, the one
// waiting longest of either kind. One whose request has arrived unread is never taken.
uint64_t BoundedHttpServer::Idlest() const {
  uint64_t found = 0;
  // False sorts before true, so a silent connection waiting since second 10 is chosen ahead of one
  // with half a request waiting since second 2. Equal flags are decided by the earlier time.
  std::pair<bool, SteadyPoint> best{true, SteadyPoint::max()};
  for (auto& [id, c] : connections_) {
    int pending = 0;
    if (c->Now != Connection::State::Reading || ioctl(c->Fd, FIONREAD, &pending) != 0 ||
        pending > 0)
      continue;
    std::pair<bool, SteadyPoint> rank{!c->In.empty(), c->Since};
    if (rank < best) best = rank, found = id;
  }
  // Zero tells Admit that no connection may be displaced.
  return found;
}

void BoundedHttpServer::Admit(int fd) {
  if (connections_.size() >= limits_.MaxConnections) {
    uint64_t idlest = Idlest();
    if (idlest == 0) {
      // Counted before the answer goes, so whoever reads the 503 also sees it counted.
      ++refused_;
      (void)!send(fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      close(fd);
      return;
    }
    ++evicted_;
    Close(idlest);
  }
  const uint64_t id = next_id_++;
  auto c = std::make_unique<Connection>();
  c->Id = id;
  c->Fd = fd;
  c->Since = env_.SteadyNow();
  connections_.emplace(id, std::move(c));
  open_ = connections_.size();
}

void BoundedHttpServer::Read(Connection& c) {
  char buf[4096];
  ssize_t n = recv(c.Fd, buf, sizeof buf, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  // Zero means the peer has finished sending; the connection is dropped even if part of a request
  // was read.
  if (n <= 0) return Close(c.Id);
  c.In.append(buf, static_cast<size_t>(n));
  Serve(c);
}

// Answers the request at the front of what was read, if it is whole.
void BoundedHttpServer::Serve(Connection& c) {
  size_t end = HeadEnd(c.In);
  if (end == std::string::npos) {
    // Checked only while the head is incomplete. Its end is then unknown, so no later request
    // could be found in the input and the connection closes after the 431.
    if (c.In.size() > limits_.MaxHeadBytes) {
      c.KeepAlive = false;
      Answer(c, {431, "text/plain", "request head too large\n"});
    }
    return;
  }
  std::optional<HttpRequest> request = ParseRequestHead(std::string_view(c.In).substr(0, end));
  // Bytes after the head stay in the buffer as the start of the next request.
  c.In.erase(0, end);
  // A body is not read, so its bytes would be taken for another request if the connection stayed
  // open.
  c.KeepAlive = request && request->KeepAlive && !request->HasBody;
  c.HeadOnly = request && request->Method == "HEAD";
  if (!request || request->HasBody) return Answer(c, {400, "text/plain", "bad request\n"});
  if (request->Method != "GET" && !c.HeadOnly)
    return Answer(c, {405, "text/plain", "only GET and HEAD\n"});
  auto route = std::find_if(routes_.begin(), routes_.end(),
                            [&](const Route& r) { return r.Path == request->Path; });
  if (route == routes_.end()) return Answer(c, {404, "text/plain", "not found\n"});
  if (route->Quick) return Answer(c, route->Make());
  c.Now = Connection::State::Making;
  std::lock_guard<std::mutex> lock(mu_);
  // The maker keeps a pointer into routes_, so that vector must not change while the threads run.
  to_make_.emplace_back(c.Id, &*route);
  work_.notify_one();
}

// Tries to send at once instead of waiting for poll. This may close and destroy the connection, so
// callers must not touch `c` afterwards.
void BoundedHttpServer::Answer(Connection& c, const Reply& reply) {
  c.Out = RenderResponse(reply.Status, reply.ContentType, reply.Body, c.KeepAlive, c.HeadOnly);
  c.Written = 0;
  c.Now = Connection::State::Writing;
  // Set once per answer and not renewed as pieces go out, so WriteLimit covers the whole answer.
  c.Since = env_.SteadyNow();
  Write(c);
}

void BoundedHttpServer::Write(Connection& c) {
  while (c.Written < c.Out.size()) {
    ssize_t n =
        send(c.Fd, c.Out.data() + c.Written, c.Out.size() - c.Written, MSG_NOSIGNAL | MSG_DONTWAIT);
    // The rest goes out when poll next reports the socket writable; Written keeps the position.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) return Close(c.Id);
    c.Written += static_cast<size_t>(n);
  }
  if (!c.KeepAlive) return Close(c.Id);
  c.Out.clear();
  c.Now = Connection::State::Reading;
  c.Since = env_.SteadyNow();
  // Bytes already taken from the socket do not make it readable again, so waiting for poll could
  // leave this request unanswered.
  if (!c.In.empty()) Serve(c);  // a request sent before this answer was read
}

void BoundedHttpServer::TakeMade() {
  std::vector<Made> made;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Swapped out so that the answers are sent without holding the lock the maker needs.
    made.swap(made_);
  }
  for (Made& m : made) {
    auto it = connections_.find(m.Id);
    if (it != connections_.end()) Answer(*it->second, m.Answer);
  }
}

void BoundedHttpServer::CloseExpired() {
  const SteadyPoint now = env_.SteadyNow();
  // Collected first, because closing erases from the table being walked.
  std::vector<uint64_t> expired;
  for (auto& [id, c] : connections_) {
    if (c->Now == Connection::State::Reading && now - c->Since >= limits_.IdleLimit)
      expired.push_back(id);
    if (c->Now == Connection::State::Writing && now - c->Since >= limits_.WriteLimit)
      expired.push_back(id);
  }
  for (uint64_t id : expired) Close(id);
}

// Sleeps until the nearest deadline, at most PollStep: with a step of 1000 ms, an idle limit of
// 5000 ms and 4700 ms gone, it gives 300. The floor of 1 ms matters because a passed deadline
// gives a negative number, which poll takes as no timeout, and a fraction is cut to 0, which would
// spin.
int BoundedHttpServer::PollTimeout() const {
  const SteadyPoint now = env_.SteadyNow();
  Millis wait = limits_.PollStep;
  for (auto& [id, c] : connections_) {
    if (c->Now == Connection::State::Making) continue;  // bounded by the route itself
    Millis limit = c->Now == Connection::State::Reading ? limits_.IdleLimit : limits_.WriteLimit;
    wait = std::min(wait, std::chrono::duration_cast<Millis>(c->Since + limit - now));
  }
  if (now < accept_paused_until_)
    wait = std::min(wait, std::chrono::duration_cast<Millis>(accept_paused_until_ - now));
  return static_cast<int>(std::max(wait, Millis(1)).count());
}

void BoundedHttpServer::Close(uint64_t id) {
  connections_.erase(id);
  open_ = connections_.size();
}

// The routes that may take their time (the database), one at a time, off the loop thread.
void BoundedHttpServer::MakeSlowRoutes() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    if (to_make_.empty()) {
      // Waking proves nothing by itself, so the loop tests stop_ and the queue again.
      work_.wait(lock);
      continue;
    }
    auto [id, route] = to_make_.front();
    to_make_.pop_front();
    // The route runs unlocked, so the loop can go on queueing requests and collecting replies.
    lock.unlock();
    Reply reply;
    try {
      reply = route->Make();
    } catch (const std::exception& e) {
      // An exception leaving the thread would end the process, so it becomes a 500 reply.
      reply = {500, "text/plain", std::string(e.what()) + "\n"};
    }
    lock.lock();
    // Queued before the wake-up, so the loop finds the reply when it looks.
    made_.push_back({id, std::move(reply)});
    Wake();
  }
}

}  // namespace sptavrel::host
