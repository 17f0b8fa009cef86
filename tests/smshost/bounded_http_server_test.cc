// The metrics port against what anyone who reaches it can do: hold a thousand idle connections,
// fill every place with requests, never send a whole request, never read the answer. Real sockets
// over loopback; idle limits in virtual time.
#include "tools/smshost/bounded_http_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/fixtures/loopback_client.h"

namespace sptavrel::host {
namespace {

using Reply = BoundedHttpServer::Reply;

// A released-once gate for a route that must stay busy until the test lets it go.
class Gate {
 public:
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void WaitForWaiters(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_ >= n; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool open_ = false;
  int waiting_ = 0;
};

int Connect(int port) { return testing::ConnectLoopback(port); }

// Everything the server sends until it closes or `limit` passes without a byte.
std::string ReadAll(int fd, int limit_ms = 5000) {
  std::string got;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, limit_ms) <= 0) return got;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return got;
    got.append(buf, static_cast<size_t>(n));
  }
}

// Whether the server closed the connection within `limit_ms` (without sending anything).
bool ClosedWithin(int fd, int limit_ms) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, limit_ms) <= 0) return false;
  char c;
  return recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

// Sends `request` on a new connection and reads until the server closes it.
std::string Exchange(int port, const std::string& request) {
  int fd = Connect(port);
  if (fd < 0) return "no connection";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  shutdown(fd, SHUT_WR);
  std::string got = ReadAll(fd);
  close(fd);
  return got;
}

std::string Get(int port, const std::string& path) {
  return Exchange(port, "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
}

// The sockets of this process whose local port is `port`, the listening one left out: the
// server's side of its connections, counted from what the kernel says.
size_t ServerSockets(int port) {
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
      f >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
      int local_port = std::stoi(local.substr(local.rfind(':') + 1), nullptr, 16);
      if (local_port == port && state != "0A") inodes.insert(inode);
    }
  }
  size_t count = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d)) {
    char target[64] = {};
    std::string path = std::string("/proc/self/fd/") + e->d_name;
    if (readlink(path.c_str(), target, sizeof target - 1) <= 0) continue;
    std::string t = target;
    if (t.rfind("socket:[", 0) == 0 && inodes.count(t.substr(8, t.size() - 9))) ++count;
  }
  closedir(d);
  return count;
}

class BoundedHttpServerTest : public ::testing::Test {
 protected:
  std::vector<BoundedHttpServer::Route> Routes() {
    return {{"/healthz",
             [] {
               return Reply{200, "text/plain", "ok\n"};
             },
             true},
            {"/slow",
             [this] {
               gate_.Wait();
               return Reply{200, "text/plain", "made\n"};
             },
             false},
            {"/big",
             [] {
               return Reply{200, "text/plain", std::string(32 << 20, 'b')};
             },
             true}};
  }
  ~BoundedHttpServerTest() override { gate_.Open(); }

  Gate gate_;
};

TEST_F(BoundedHttpServerTest, ServesItsRoutesAndRefusesWhatItDoesNotServe) {
  BoundedHttpServer server("127.0.0.1", 0, Routes(), {});
  struct Case {
    std::string request, starts;
    std::string body;
  } cases[] = {
      {"GET /healthz HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK\r\n", "ok\n"},
      {"GET /healthz?probe=1 HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK\r\n", "ok\n"},
      {"HEAD /healthz HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK\r\n", ""},
      {"POST /healthz HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 405 ",
       "only GET and HEAD\n"},
      {"GET /nothing HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 404 ", "not found\n"},
      {"GET /healthz HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", "HTTP/1.1 400 ", "bad request\n"},
      {"hello there\r\n\r\n", "HTTP/1.1 400 ", "bad request\n"},
      {"GET /healthz HTTP/1.1\r\nX: " + std::string(9000, 'x'), "HTTP/1.1 431 ",
       "request head too large\n"},
  };
  for (const Case& c : cases) {
    std::string got = Exchange(server.Port(), c.request);
    EXPECT_EQ(got.rfind(c.starts, 0), 0u) << c.request.substr(0, 40) << " -> " << got;
    EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), c.body) << c.request.substr(0, 40);
  }
}

TEST_F(BoundedHttpServerTest, AnswersRequestsOfOneConnectionInOrderAndKeepsItOpen) {
  BoundedHttpServer server("127.0.0.1", 0, Routes(), {});
  int fd = Connect(server.Port());
  const std::string two = "GET /healthz HTTP/1.1\r\n\r\nGET /nothing HTTP/1.1\r\n\r\n";
  send(fd, two.data(), two.size(), MSG_NOSIGNAL);
  std::string got = ReadAll(fd, 500);
  EXPECT_EQ(got.find("HTTP/1.1 200 OK"), 0u) << got;
  EXPECT_NE(got.find("HTTP/1.1 404 Not Found"), std::string::npos) << got;
  EXPECT_EQ(server.OpenConnections(), 1u);  // kept alive
  close(fd);
}

// A thousand connections held open and idle: the server keeps its eight places and answers the
// health check all the same, the newcomer taking the place of the connection idle longest.
TEST_F(BoundedHttpServerTest, AThousandIdleConnectionsNeitherGrowItNorKeepTheHealthCheckOut) {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur < 1200) {
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 4096);
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  BoundedHttpServer server("127.0.0.1", 0, Routes(), {});
  std::vector<int> idle;
  for (int i = 0; i < 1000; ++i) {
    int fd = Connect(server.Port());
    ASSERT_GE(fd, 0) << i;
    idle.push_back(fd);
  }
  EXPECT_LE(ServerSockets(server.Port()), 8u);
  for (int probe = 0; probe < 20; ++probe) {
    std::string got = Get(server.Port(), "/healthz");
    EXPECT_EQ(got.rfind("HTTP/1.1 200 OK", 0), 0u) << probe << ": " << got;
  }
  EXPECT_LE(ServerSockets(server.Port()), 8u);
  EXPECT_LE(server.OpenConnections(), 8u);
  EXPECT_GE(server.Evicted() + server.Refused(), 992u);
  for (int fd : idle) close(fd);
}

// Every place busy with a request that takes its time: a newcomer is turned away at once, and the
// health check still answers on a place that frees up.
TEST_F(BoundedHttpServerTest, WhenEveryPlaceIsBusyANewcomerIsRefusedAtOnce) {
  BoundedHttpServer::Limits limits;
  limits.MaxConnections = 2;
  BoundedHttpServer server("127.0.0.1", 0, Routes(), limits);
  int a = Connect(server.Port()), b = Connect(server.Port());
  const std::string slow = "GET /slow HTTP/1.1\r\nConnection: close\r\n\r\n";
  send(a, slow.data(), slow.size(), MSG_NOSIGNAL);
  send(b, slow.data(), slow.size(), MSG_NOSIGNAL);
  gate_.WaitForWaiters(1);
  EXPECT_EQ(Get(server.Port(), "/healthz").rfind("HTTP/1.1 503 Service Unavailable", 0), 0u);
  EXPECT_EQ(server.Refused(), 1u);
  gate_.Open();
  EXPECT_NE(ReadAll(a).find("made\n"), std::string::npos);
  EXPECT_NE(ReadAll(b).find("made\n"), std::string::npos);
  EXPECT_EQ(Get(server.Port(), "/healthz").rfind("HTTP/1.1 200 OK", 0), 0u);
  close(a);
  close(b);
}

TEST_F(BoundedHttpServerTest, ASlowRouteNeverHoldsUpTheHealthCheck) {
  BoundedHttpServer server("127.0.0.1", 0, Routes(), {});
  std::string slow;
  std::thread scraper([&] { slow = Get(server.Port(), "/slow"); });
  gate_.WaitForWaiters(1);
  EXPECT_EQ(Get(server.Port(), "/healthz").rfind("HTTP/1.1 200 OK", 0), 0u);
  gate_.Open();
  scraper.join();
  EXPECT_NE(slow.find("made\n"), std::string::npos) << slow;
}

// In virtual time: a connection that sends no whole request is closed at the idle limit, one
// that does not take its answer at the write limit; not a moment before.
TEST_F(BoundedHttpServerTest, IdleAndStalledConnectionsAreClosedAtTheirLimits) {
  VirtualEnv env(VirtualEnv::LocalTime(2026, 12, 25));
  BoundedHttpServer::Limits limits;
  limits.PollStep = Millis(5);
  BoundedHttpServer server("127.0.0.1", 0, Routes(), limits, env);
  int idle = Connect(server.Port());
  send(idle, "GET /hea", 8, MSG_NOSIGNAL);  // never finished
  int stalled = Connect(server.Port());
  int buffer = 4096;
  setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  const std::string big = "GET /big HTTP/1.1\r\n\r\n";
  send(stalled, big.data(), big.size(), MSG_NOSIGNAL);
  pollfd answering{stalled, POLLIN, 0};
  ASSERT_EQ(poll(&answering, 1, 5000), 1);  // its answer is on its way, and stalls
  ASSERT_EQ(server.OpenConnections(), 2u);
  env.Advance(limits.IdleLimit - Millis(1));
  EXPECT_FALSE(ClosedWithin(idle, 100));
  env.Advance(Millis(1));
  EXPECT_TRUE(ClosedWithin(idle, 5000));
  env.Advance(limits.WriteLimit - limits.IdleLimit - Millis(1));
  usleep(100000);
  EXPECT_EQ(server.OpenConnections(), 1u);  // still writing
  env.Advance(Millis(1));
  for (int i = 0; i < 500 && server.OpenConnections() > 0; ++i) usleep(10000);
  EXPECT_EQ(server.OpenConnections(), 0u);
  close(idle);
  close(stalled);
}

// Stopped while a route is being made and connections are open: it waits for the route, closes
// everything and frees what it held.
TEST_F(BoundedHttpServerTest, StopsWhileARouteIsMadeAndConnectionsAreOpen) {
  auto server =
      std::make_unique<BoundedHttpServer>("127.0.0.1", 0, Routes(), BoundedHttpServer::Limits{});
  const int port = server->Port();
  int busy = Connect(port), idle = Connect(port);
  const std::string slow = "GET /slow HTTP/1.1\r\n\r\n";
  send(busy, slow.data(), slow.size(), MSG_NOSIGNAL);
  gate_.WaitForWaiters(1);
  std::thread stopper([&] { server.reset(); });
  gate_.Open();
  stopper.join();
  EXPECT_TRUE(ClosedWithin(idle, 5000));
  EXPECT_EQ(Connect(port), -1);
  close(busy);
  close(idle);
}

}  // namespace
}  // namespace sptavrel::host
