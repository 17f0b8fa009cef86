// A small HTTP/1.1 server for a few GET endpoints (/metrics, /healthz) that nobody who can reach
// its port can use against the host.
//
// - It holds at most Limits::MaxConnections connections, whatever arrives. A connection that
//   arrives while every place is taken closes one that is only waiting: one that has sent
//   nothing (an idle keep-alive connection, or one that never sent a byte) before one that has
//   begun a request without finishing it, the longest waiting first; when every place is busy
//   with a request (or has one arrived), the new one is refused at once (503, then closed). A
//   connection that sends no whole request within Limits::IdleLimit of its start (or of its last
//   answer) is closed, and one that does not take its answer within Limits::WriteLimit. So the
//   server's descriptors are its listening socket, a wake-up descriptor and MaxConnections at most:
//   it can never take the descriptors the workers' sockets need, and idle connections cannot keep
//   anyone out.
// - One thread runs the loop (poll): it accepts, reads, answers the routes marked Quick itself
//   (they must not block: /healthz reads a flag) and writes. The other routes are made one at a
//   time on a second thread, so a slow one (/metrics asks the database) never holds up /healthz.
// - Only GET and HEAD are served (405 otherwise), without a body (400); an unknown path is 404, a
//   head past Limits::MaxHeadBytes 431. Keep-alive as HTTP/1.1 has it.
//
// Deadlines are measured on `env`'s monotonic clock (virtual time in tests); the loop looks at
// them at least every Limits::PollStep.
//
// Thread-safe: the counters may be read from any thread. The destructor stops the loop, waits for
// a route being made, and closes every connection.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/env/env.h"

namespace sptavrel::host {

class BoundedHttpServer {
 public:
  struct Reply {
    int Status = 200;
    std::string ContentType = "text/plain; charset=utf-8";
    std::string Body;
  };
  struct Route {
    std::string Path;
    std::function<Reply()> Make;
    bool Quick = false;  // made on the loop thread: must not block
  };
  struct Limits {
    size_t MaxConnections = 8;
    Millis IdleLimit{2000};
    Millis WriteLimit{5000};
    size_t MaxHeadBytes = 8192;
    Millis PollStep{1000};
  };

  // Binds `host`:`port` (0: a free port) and starts serving. Throws std::runtime_error naming the
  // address when it cannot listen.
  BoundedHttpServer(const std::string& host, int port, std::vector<Route> routes, Limits limits,
                    Env& env = DefaultEnv());
  ~BoundedHttpServer();
  BoundedHttpServer(const BoundedHttpServer&) = delete;
  BoundedHttpServer& operator=(const BoundedHttpServer&) = delete;

  int Port() const { return port_; }
  size_t OpenConnections() const { return open_.load(); }
  uint64_t Refused() const { return refused_.load(); }  // turned away at once, so far
  uint64_t Evicted() const { return evicted_.load(); }  // closed for a newcomer, so far

 private:
  struct Connection;
  struct Made {
    uint64_t Id;
    Reply Answer;
  };

  void Loop();
  void Accept();
  void Admit(int fd);
  uint64_t Idlest() const;  // 0: none may be closed for a newcomer
  void Read(Connection& c);
  void Serve(Connection& c);
  void Answer(Connection& c, const Reply& reply);
  void Write(Connection& c);
  void TakeMade();
  void CloseExpired();
  int PollTimeout() const;
  void Close(uint64_t id);
  void MakeSlowRoutes();
  void Wake();

  Env& env_;
  const Limits limits_;
  const std::vector<Route> routes_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> open_{0};
  std::atomic<uint64_t> refused_{0}, evicted_{0};
  SteadyPoint accept_paused_until_{};  // loop thread only: out of descriptors
  uint64_t next_id_ = 1;               // loop thread only
  std::map<uint64_t, std::unique_ptr<Connection>> connections_;  // loop thread only

  std::mutex mu_;
  std::condition_variable work_;
  std::deque<std::pair<uint64_t, const Route*>> to_make_;  // guarded by mu_
  std::vector<Made> made_;                                 // guarded by mu_

  std::thread maker_;
  std::thread loop_;
};

}  // namespace sptavrel::host
