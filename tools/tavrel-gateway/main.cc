// tavrel-gateway: a stand-in for the Tavrel gateway's web service over HTTP on loopback.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <thread>

#include "tools/tavrel-gateway/connections.h"
#include "tools/tavrel-gateway/gateway_service.h"
#include "tools/tavrel-gateway/listener.h"
#include "tools/tavrel-gateway/sim_options.h"

namespace tavrel_sim {
namespace {

// The control port: served on a thread of its own from Start() until Stop().
class ControlPort {
 public:
  ~ControlPort() { Stop(); }
  httplib::Server& server() { return server_; }
  void Start(int port) {
    port_ = port;
    thread_ = std::thread([this] {
      server_.listen_after_bind();
      done_.store(true);
    });
  }
  // The server's stop() only ends a listen loop that has begun, and the loop ends once its
  // connections have: both are asked again until it is over.
  void Stop() {
    if (!thread_.joinable()) return;
    while (!done_.load()) {
      server_.stop();
      CloseConnections(port_);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread_.join();
  }

 private:
  httplib::Server server_;
  int port_ = -1;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// SIGTERM and SIGINT are taken by this thread alone, so stopping the servers happens outside a
// signal handler. Idle keep-alive connections would hold their server threads until the
// keep-alive time-out; closing them lets a stop finish at once.
void StopOnSignal(RefusableListener* listener, sigset_t signals, std::atomic<bool>* stopping) {
  int sig = 0;
  sigwait(&signals, &sig);
  stopping->store(true);
  listener->Stop();
  CloseConnections(-1);
}

std::unique_ptr<httplib::Server> MakeServer(const Options& options) {
  if (options.tls_cert.empty()) return std::make_unique<httplib::Server>();
  auto tls =
      std::make_unique<httplib::SSLServer>(options.tls_cert.c_str(), options.tls_key.c_str());
  if (!tls->is_valid()) throw std::invalid_argument("cannot load the TLS certificate or key");
  return tls;
}

void Configure(httplib::Server& server, int threads) {
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server.set_keep_alive_max_count(1000000);
  // Long enough for a busy worker to keep its connection, short enough that idle ones give their
  // server threads back soon.
  server.set_keep_alive_timeout(10);
  // Headers and body go out in separate writes; Nagle would hold the body for a delayed ACK.
  server.set_tcp_nodelay(true);
}

// The port bound (a free one for 0), or -1 with a line on standard error.
int Bind(httplib::Server& server, const std::string& host, int port) {
  int bound =
      port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
  if (bound <= 0) {
    std::cerr << "tavrel-gateway: cannot listen on " << host << ":" << port << "\n";
    return -1;
  }
  RaiseListenBacklog(bound);
  return bound;
}

int Run(const Options& options) {
  GatewayService service(options);
  std::unique_ptr<httplib::Server> owner = MakeServer(options);
  httplib::Server& server = *owner;
  Configure(server, options.threads);
  service.Route(server, false);
  const int port = Bind(server, options.host, options.port);
  if (port < 0) return 1;
  std::unique_ptr<ControlPort> control;
  int control_port = -1;
  if (options.control_port >= 0) {
    control = std::make_unique<ControlPort>();
    Configure(control->server(), 8);
    service.Route(control->server(), true);
    control_port = Bind(control->server(), options.control_host, options.control_port);
    if (control_port < 0) return 1;
  }
  RefusableListener listener(server, options.host, port, [&service] { service.RefusalEnded(); });
  service.SetListener(&listener);

  std::printf("listening on %s://%s:%d%s\n", options.tls_cert.empty() ? "http" : "https",
              options.host.c_str(), port, options.base.c_str());
  if (control) {
    std::printf("control on http://%s:%d%s\n", options.control_host.c_str(), control_port,
                options.base.c_str());
    control->Start(control_port);
  }
  std::fflush(stdout);

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  std::atomic<bool> stopping{false};
  std::thread stopper(StopOnSignal, &listener, signals, &stopping);
  listener.Serve();
  // The listener may also end by itself; the stopper must not be left waiting then.
  if (!stopping.load()) pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  if (control) control->Stop();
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
