// A loopback server that fails in one way on purpose, for the tests that tell a call's outcome:
// it answers nothing, resets, speaks no TLS, or closes a kept connection after reading the next
// request. It serves one connection at a time and counts connections and requests.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "tests/gateway/raw_http_server.h"

namespace sptavrel::testing {

enum class ServerFault {
  kNone,               // answers every request with the response, keeping the connection
  kSilent,             // reads the request and never answers (until destroyed)
  kResetAfterRequest,  // reads the request and resets the connection
  kNotTls,             // answers whatever arrives with plain HTTP: a TLS handshake fails
  kCloseKeptOnSecond,  // answers the first request; on the same connection reads the second and
                       // closes without an answer; later connections are answered as kNone
};

class FaultyServer {
 public:
  explicit FaultyServer(ServerFault fault,
                        std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  ~FaultyServer();
  std::string Url(const std::string& scheme = "http") const;  // "SCHEME://127.0.0.1:PORT/base"
  int Connections() const { return connections_.load(); }     // accepted so far
  int Requests() const { return requests_.load(); }           // read whole so far

 private:
  void Serve();
  void Handle(int fd);
  bool Answer(int fd, std::string* pending);  // one request answered; false when the peer went

  const ServerFault fault_;
  const std::string response_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0}, requests_{0};
  CurrentConnection client_;
  std::thread thread_;
};

// A loopback port whose listen queue is full and never accepted from: a connection to it stays
// unanswered, so the caller meets its connect time-out.
class FullBacklogPort {
 public:
  FullBacklogPort();
  ~FullBacklogPort();
  std::string Url() const;

 private:
  int listen_fd_ = -1;
  int port_ = 0;
  int fillers_[4] = {-1, -1, -1, -1};
};

}  // namespace sptavrel::testing
