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
    if (at != std::string::npos) return std::strtoul(head.c_str() + at + 15, nullptr, 10);
  }
  return 0;
}

}  // namespace

RawHttpServer::RawHttpServer(std::string response, Tail tail)
    : response_(std::move(response)), tail_(tail) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      listen(listen_fd_, 1) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("raw server: cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

RawHttpServer::~RawHttpServer() {
  shutdown(listen_fd_, SHUT_RDWR);
  {
    std::lock_guard<std::mutex> lock(client_mu_);
    if (client_fd_ >= 0) shutdown(client_fd_, SHUT_RDWR);
  }
  if (thread_.joinable()) thread_.join();
  close(listen_fd_);
}

std::string RawHttpServer::Url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/base";
}

void RawHttpServer::Serve() {
  pollfd p{listen_fd_, POLLIN, 0};
  if (poll(&p, 1, 10000) != 1 || !(p.revents & POLLIN)) return;
  int fd = accept(listen_fd_, nullptr, nullptr);
  if (fd < 0) return;
  {
    std::lock_guard<std::mutex> lock(client_mu_);
    client_fd_ = fd;
  }
  Answer(fd);
  std::lock_guard<std::mutex> lock(client_mu_);
  client_fd_ = -1;
  close(fd);
}

void RawHttpServer::Answer(int fd) {
  std::string got;
  char buf[4096];
  for (;;) {
    size_t end = got.find("\r\n\r\n");
    if (end != std::string::npos && got.size() >= end + 4 + ContentLength(got.substr(0, end))) {
      break;
    }
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, n);
  }
  request_ = got;
  if (send(fd, response_.data(), response_.size(), MSG_NOSIGNAL) < 0) return;
  const std::string chunk(64 * 1024, 'x');
  while (filler_sent_ < tail_.filler_bytes) {
    ssize_t n = send(fd, chunk.data(), std::min(chunk.size(), tail_.filler_bytes - filler_sent_),
                     MSG_NOSIGNAL);
    if (n <= 0) return;  // the client stopped reading and closed
    filler_sent_ += static_cast<size_t>(n);
  }
  // Until the client closes (or the destructor shuts the socket down): read() then returns 0.
  while (tail_.hold_open && read(fd, buf, sizeof buf) > 0) {
  }
}

size_t RawHttpServer::FillerSent() {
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
  bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace sptavrel::testing
