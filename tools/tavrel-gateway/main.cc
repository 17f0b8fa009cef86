// tavrel-gateway: a stand-in for the Tavrel gateway's web service over HTTP on loopback.
#include <httplib.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "tools/tavrel-gateway/form_decoder.h"
#include "tools/tavrel-gateway/hostile.h"
#include "tools/tavrel-gateway/sim_options.h"
#include "tools/tavrel-gateway/sim_state.h"

namespace tavrel_sim {
namespace {

int PortOf(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

// Calls visit(fd) for each open descriptor of the process until it returns false.
template <class Visit>
void ForEachDescriptor(Visit visit) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    if (!visit(std::atoi(entry.path().filename().c_str()))) return;
  }
}

int LocalPort(int fd) {
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  return getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 ? PortOf(local) : -1;
}

// Calls visit(fd, peer port, local port) for each connected socket of the process.
template <class Visit>
void ForEachConnection(Visit visit) {
  ForEachDescriptor([&](int fd) {
    sockaddr_storage peer{};
    socklen_t peer_len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) return true;
    return visit(fd, PortOf(peer), LocalPort(fd));
  });
}

// cpp-httplib hides a request's socket, so the connection to drop is found by its two ports.
// shutdown() makes the client see the connection close with no answer at all.
void DropConnection(const httplib::Request& req) {
  ForEachConnection([&](int fd, int peer, int local) {
    if (peer != req.remote_port || local != req.local_port) return true;
    shutdown(fd, SHUT_RDWR);
    return false;
  });
}

// Idle keep-alive connections would hold their server threads until the keep-alive time-out;
// closing them lets a stop finish at once.
void CloseAllConnections() {
  ForEachConnection([](int fd, int, int) {
    shutdown(fd, SHUT_RDWR);
    return true;
  });
}

// cpp-httplib listens with a backlog of 5, so a burst of new clients (a send group starting its
// workers, a benchmark's threads) overflows the accept queue and waits a second for SYN
// retransmission. Listening again on the same socket raises the backlog.
void RaiseListenBacklog(int port) {
  ForEachDescriptor([port](int fd) {
    int listening = 0;
    socklen_t size = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening &&
        LocalPort(fd) == port) {
      listen(fd, SOMAXCONN);
    }
    return true;
  });
}

class Gateway {
 public:
  Gateway(const Options& options, httplib::Server& server)
      : base_(options.base), hostile_(options.hostile), state_(options), server_(server) {}

  void Route() {
    server_.Get(".*", [this](const httplib::Request& q, httplib::Response& r) { OnGet(q, r); });
    // Bodies are read through a content reader: the library's own reading refuses a form body
    // over 8 KiB (HTTP 413), and a long message's segment is longer than that.
    server_.Post(".*", [this](const httplib::Request& q, httplib::Response& r,
                              const httplib::ContentReader& read) {
      std::string body;
      read([&](const char* data, size_t size) {
        body.append(data, size);
        return true;
      });
      OnPost(q, body, r);
    });
  }

 private:
  // The part of the path after the base and its '/', or nullopt outside the base.
  std::optional<std::string> Below(const std::string& path) const {
    std::string root = base_ == "/" ? "" : base_;
    if (path == root || path == root + "/") return std::string();
    if (path.compare(0, root.size() + 1, root + "/") != 0) return std::nullopt;
    return path.substr(root.size() + 1);
  }

  void OnGet(const httplib::Request& req, httplib::Response& res) {
    auto name = Below(req.path);
    if (!name) {
      res.status = 404;
    } else if (name->empty()) {
      res.set_content("tavrel-gateway\n", "text/plain; charset=utf-8");
    } else if (*name == "_stats") {
      res.set_content(state_.StatsJson(), "application/json");
    } else if (*name == "_last") {
      res.set_content(state_.LastBody(req.get_param_value("op")), "text/plain; charset=utf-8");
    } else {
      res.status = 404;
    }
  }

  void OnPost(const httplib::Request& req, const std::string& body, httplib::Response& res) {
    auto name = Below(req.path);
    if (!name) {
      res.status = 404;
    } else if (*name == "_fault") {
      OnFault(req, body, res);
    } else if (*name == "_balance") {
      OnBalance(req, body, res);
    } else if (*name == "GetInfo" || *name == "Send" || *name == "GetStatus") {
      OnOperation(*name, req, body, res);
    } else {
      res.status = 404;
    }
  }

  void OnOperation(const std::string& op, const httplib::Request& req, const std::string& body,
                   httplib::Response& res) {
    state_.RecordBody(op, body);
    if (int64_t ms = state_.LatencyMs(); ms > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    FaultMode fault = state_.TakeFault(op == "Send");
    switch (fault) {
      case FaultMode::Http500:
        res.status = 500;
        res.set_content("simulated failure\n", "text/plain");
        return;
      case FaultMode::Drop:
        DropConnection(req);
        return;
      default:
        break;
    }
    Fields f = DecodeForm(body);
    std::string reply = op == "GetInfo" ? state_.GetInfo(f)
                        : op == "Send"  ? state_.Send(f, fault == FaultMode::Reject)
                                        : state_.GetStatus(f);
    if (op == "Send" && StreamsSendReplies(hostile_)) return StreamReply(hostile_, reply, res);
    res.set_content(reply, "text/plain; charset=utf-8");
  }

  // The fields of a control request: its form body, then its query.
  static Fields ControlFields(const httplib::Request& req, const std::string& body) {
    Fields f = DecodeForm(body);
    for (const auto& [k, v] : req.params) f.emplace(k, v);
    return f;
  }

  static void Refuse(httplib::Response& res, const std::string& why) {
    res.status = 400;
    res.set_content(why + "\n", "text/plain");
  }

  // POST <base>/_balance with user=NAME and balance=N: the account's balance becomes N, as when
  // the operator tops it up (or the gateway takes it away).
  void OnBalance(const httplib::Request& req, const std::string& body, httplib::Response& res) {
    Fields f = ControlFields(req, body);
    const std::string user = f["user"], balance = f["balance"];
    char* end = nullptr;
    const long long n = std::strtoll(balance.c_str(), &end, 10);
    if (balance.empty() || *end != '\0' || n < 0)
      return Refuse(res, "balance needs a non-negative whole number, not '" + balance + "'");
    if (!state_.SetBalance(user, n)) return Refuse(res, "no account of user '" + user + "'");
    res.set_content("ok\n", "text/plain");
  }

  // POST <base>/_fault with mode=none|reject|http500|drop, count=N (the fault ends after N
  // operations) and latency_ms=N, as a form body or a query.
  void OnFault(const httplib::Request& req, const std::string& body, httplib::Response& res) {
    Fields f = ControlFields(req, body);
    if (auto it = f.find("mode"); it != f.end()) {
      FaultMode mode;
      if (!ParseFaultMode(it->second, &mode)) return Refuse(res, "unknown mode " + it->second);
      auto count = f.find("count");
      state_.SetFault(mode, count == f.end() ? 0 : std::atoll(count->second.c_str()));
    }
    if (auto it = f.find("latency_ms"); it != f.end()) {
      state_.SetLatencyMs(std::atoll(it->second.c_str()));
    }
    res.set_content("ok\n", "text/plain");
  }

  std::string base_;
  HostileMode hostile_;
  SimState state_;
  httplib::Server& server_;
};

// SIGTERM and SIGINT are taken by this thread alone, so stopping the server happens outside a
// signal handler.
void StopOnSignal(httplib::Server* server, sigset_t signals, std::atomic<bool>* stopping) {
  int sig = 0;
  sigwait(&signals, &sig);
  stopping->store(true);
  server->stop();
  CloseAllConnections();
}

std::unique_ptr<httplib::Server> MakeServer(const Options& options) {
  if (options.tls_cert.empty()) return std::make_unique<httplib::Server>();
  auto tls =
      std::make_unique<httplib::SSLServer>(options.tls_cert.c_str(), options.tls_key.c_str());
  if (!tls->is_valid()) throw std::invalid_argument("cannot load the TLS certificate or key");
  return tls;
}

int Run(const Options& options) {
  std::unique_ptr<httplib::Server> owner = MakeServer(options);
  httplib::Server& server = *owner;
  server.new_task_queue = [n = options.threads] { return new httplib::ThreadPool(n); };
  server.set_keep_alive_max_count(1000000);
  // Long enough for a busy worker to keep its connection, short enough that idle ones give their
  // server threads back soon.
  server.set_keep_alive_timeout(10);
  // Headers and body go out in separate writes; Nagle would hold the body for a delayed ACK.
  server.set_tcp_nodelay(true);
  Gateway gateway(options, server);
  gateway.Route();

  int port = options.port;
  if (port == 0) {
    port = server.bind_to_any_port(options.host);
  } else if (!server.bind_to_port(options.host, port)) {
    port = -1;
  }
  if (port <= 0) {
    std::cerr << "tavrel-gateway: cannot listen on " << options.host << ":" << options.port << "\n";
    return 1;
  }
  RaiseListenBacklog(port);
  std::printf("listening on %s://%s:%d%s\n", options.tls_cert.empty() ? "http" : "https",
              options.host.c_str(), port, options.base.c_str());
  std::fflush(stdout);

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  std::atomic<bool> stopping{false};
  std::thread stopper(StopOnSignal, &server, signals, &stopping);
  server.listen_after_bind();
  // The server may also end by itself; the stopper must not be left waiting then.
  if (!stopping.load()) pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  return 0;
}

}  // namespace
}  // namespace tavrel_sim

int main(int argc, char** argv) {
  using namespace tavrel_sim;
  // Blocked before any thread starts, so every server thread inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  try {
    return Run(ParseOptions(argc, argv));
  } catch (const std::invalid_argument& e) {
    if (*e.what() != '\0') std::cerr << "tavrel-gateway: " << e.what() << "\n";
    std::cerr << kUsage;
    return 2;
  }
}
