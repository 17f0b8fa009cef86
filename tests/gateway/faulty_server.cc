/*
 * Plays a server that breaks a call in one chosen way, on a thread that takes connections one
 * after another. Serve accepts, client_ notes the connection so that the destructor can end it,
 * and Handle acts on the fault; a connection is finished before the next is accepted. The counters
 * are atomic because tests read them while the thread runs. FullBacklogPort needs no thread: it
 * fills its own queue and never accepts.
 */
#include "tests/gateway/faulty_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/gateway/raw_http_server.h"

namespace sptavrel::testing {
namespace {

bool SendAll(int fd, const std::string& bytes) {
  // MSG_NOSIGNAL turns a write to a client that has gone into an error, where a SIGPIPE would end
  // the whole test process.
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Until the client closes, or the destructor shuts the connection down.
void HoldUntilClosed(int fd) {
  char buf[512];
  while (read(fd, buf, sizeof buf) > 0) {
  }
}

// Closing with a zero linger time sends a reset instead of an orderly end.
void Reset(int fd) {
  linger now{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
}

}  // namespace

FaultyServer::FaultyServer(ServerFault fault, std::string response)
    : fault_(fault), response_(std::move(response)) {
  // Listening before the thread starts means that Url() has its port, and clients can connect, as
  // soon as the constructor returns.
  listen_fd_ = ListenOnLoopback(8, &port_);
  thread_ = std::thread([this] { Serve(); });
}

FaultyServer::~FaultyServer() {
  // The order counts: the first shutdown wakes accept4, the second a read in Handle, and then the
  // thread can be joined. The socket is closed last, so its number cannot be reused while the
  // thread still accepts on it.
  shutdown(listen_fd_, SHUT_RDWR);
  client_.ShutDown();
  thread_.join();
  close(listen_fd_);
}

std::string FaultyServer::Url(const std::string& scheme) const {
  return scheme + "://127.0.0.1:" + std::to_string(port_) + "/base";
}

void FaultyServer::Serve() {
  for (;;) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;  // the destructor shut the socket down
    client_.Serve(fd, [this](int connection) { Handle(connection); });
  }
}

void FaultyServer::Handle(int fd) {
  const int connection = ++connections_;
  std::string pending;
  switch (fault_) {
    case ServerFault::kSilent:
      if (!ReadHttpRequest(fd, &pending).empty()) ++requests_;
      return HoldUntilClosed(fd);
    case ServerFault::kResetAfterRequest:
      if (!ReadHttpRequest(fd, &pending).empty()) ++requests_;
      return Reset(fd);
    case ServerFault::kNotTls: {
      char hello[512];
      // Plain HTTP in reply to a TLS hello is no TLS record, so the handshake fails. No request is
      // counted.
      if (read(fd, hello, sizeof hello) > 0) SendAll(fd, response_);
      return;
    }
    case ServerFault::kCloseKeptOnSecond:
      if (connection == 1) {
        // Answer counts the first request, this line the second. Both share pending, so bytes of
        // the second that arrived early are kept.
        if (Answer(fd, &pending) && !ReadHttpRequest(fd, &pending).empty()) ++requests_;
        return;
      }
      break;
    case ServerFault::kNone:
      break;
  }
  while (Answer(fd, &pending)) {
  }
}

bool FaultyServer::Answer(int fd, std::string* pending) {
  if (ReadHttpRequest(fd, pending).empty()) return false;
  // Counted before the answer goes out, so a request whose answer cannot be sent still counts.
  ++requests_;
  return SendAll(fd, response_);
}

FullBacklogPort::FullBacklogPort() {
  listen_fd_ = ListenOnLoopback(0, &port_);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port_);
  // A backlog of 0 still queues one connection; the ones past it wait for an answer to their
  // SYN that never comes.
  for (int& fd : fillers_) {
    // Non-blocking, so that connect returns at once even for the fillers that are never answered.
    fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
}

FullBacklogPort::~FullBacklogPort() {
  for (int fd : fillers_) close(fd);
  close(listen_fd_);
}

std::string FullBacklogPort::Url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/base";
}

}  // namespace sptavrel::testing
