/*
 * Gives one client a canned answer, byte for byte, and holds the socket helpers that other test
 * servers share. The constructor listens and starts a thread, which takes one connection, reads
 * one request, sends the response and then any filler, and may hold the connection open. The
 * request and the filler count are plain members written by that thread, so their getters join it
 * before they read. A test must therefore have made its call before it asks for either.
 */
#include "tests/gateway/raw_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace sptavrel::testing {
namespace {

size_t ContentLength(const std::string& head) {
  for (const char* name : {"Content-Length:", "content-length:"}) {
    size_t at = head.find(name);
    // 15 is the length of either spelling with its colon; strtoul skips the blanks after it.
    if (at != std::string::npos) return std::strtoul(head.c_str() + at + 15, nullptr, 10);
  }
  return 0;
}

}  // namespace

std::string ReadHttpRequest(int fd, std::string* pending) {
  char buf[4096];
  for (;;) {
    size_t end = pending->find("\r\n\r\n");
    if (end != std::string::npos) {
      // With 100 bytes before the blank line and a Content-Length of 20, the request is 124 bytes
      // long. Anything past that stays in pending for the next call on this connection.
      size_t whole = end + 4 + ContentLength(pending->substr(0, end));
      if (pending->size() >= whole) {
        std::string request = pending->substr(0, whole);
        pending->erase(0, whole);
        return request;
      }
    }
    ssize_t n = read(fd, buf, sizeof buf);
    // At the end of the stream or on an error the caller gets what had arrived. Empty means that
    // the peer left without starting another request.
    if (n <= 0) {
      std::string partial = std::move(*pending);
      pending->clear();
      return partial;
    }
    pending->append(buf, n);
  }
}

int ListenOnLoopback(int backlog, int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still 0, so bind picks a free one, and getsockname writes it back into
  // addr for the caller.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      listen(fd, backlog) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("test server: cannot listen on loopback");
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

void CurrentConnection::ShutDown() {
  // The server's thread sets fd_ while the destructor's thread reads it here; the lock keeps it
  // from changing between the check and the shutdown.
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

void CurrentConnection::Set(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  fd_ = fd;
}

RawHttpServer::RawHttpServer(std::string response, Tail tail)
    : response_(std::move(response)), tail_(tail) {
  listen_fd_ = ListenOnLoopback(1, &port_);
  thread_ = std::thread([this] { Serve(); });
}

RawHttpServer::~RawHttpServer() {
  shutdown(listen_fd_, SHUT_RDWR);
  client_.ShutDown();
  // FillerSent() or Request() may have joined the thread already, and joining twice throws.
  if (thread_.joinable()) thread_.join();
  close(listen_fd_);
}

std::string RawHttpServer::Url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/base";
}

void RawHttpServer::Serve() {
  pollfd p{listen_fd_, POLLIN, 0};
  // Without this limit of ten seconds, a getter would wait for ever in a test whose client never
  // connects.
  if (poll(&p, 1, 10000) != 1 || !(p.revents & POLLIN)) return;
  int fd = accept(listen_fd_, nullptr, nullptr);
  if (fd >= 0) client_.Serve(fd, [this](int connection) { Answer(connection); });
}

void RawHttpServer::Answer(int fd) {
  std::string pending;
  request_ = ReadHttpRequest(fd, &pending);
  if (send(fd, response_.data(), response_.size(), MSG_NOSIGNAL) < 0) return;
  const std::string chunk(64 * 1024, 'x');
  while (filler_sent_ < tail_.filler_bytes) {
    // The last piece is cut to what remains: of 100000 filler bytes, at most 65536 go first, then
    // 34464. send may take less than offered, so its own count is added.
    ssize_t n = send(fd, chunk.data(), std::min(chunk.size(), tail_.filler_bytes - filler_sent_),
                     MSG_NOSIGNAL);
    if (n <= 0) return;  // the client stopped reading and closed
    filler_sent_ += static_cast<size_t>(n);
  }
  // Until the client closes (or the destructor shuts the socket down): read() then returns 0.
  char buf[4096];
  while (tail_.hold_open && read(fd, buf, sizeof buf) > 0) {
  }
}

size_t RawHttpServer::FillerSent() {
  // With hold_open set, this waits until the client closes its connection.
  if (thread_.joinable()) thread_.join();
  return filler_sent_;
}

std::string RawHttpServer::Request() {
  if (thread_.joinable()) thread_.join();
  return request_;
}

std::string RawHttpServer::BodyOf(const std::string& request) {
  size_t end = request.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : request.substr(end + 4);
}

int RawHttpServer::ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Binding to port 0 finds a free port; closing the socket leaves nothing listening on it, so a
  // connection there is refused.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace sptavrel::testing
