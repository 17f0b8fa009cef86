// /metrics and /healthz over HTTP (cpp-httplib), for `[Host] Metrics=HOST:PORT`.
//
// Threads: the server answers on its own threads. It reads the host's metrics (atomics), the
// health the run loop decides, and the database through a connection of its own, which
// one request at a time uses.
#pragma once

#include <sptavrel/host.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/db/db.h"
#include "tools/smshost/health.h"
#include "tools/smshost/ini_forms.h"

namespace httplib {
class Server;
}

namespace sptavrel::host {

class MetricsServer {
 public:
  struct Source {
    THostMetrics* Metrics = nullptr;
    std::vector<std::pair<int32_t, std::string>> Pipes;  // configured: number and name
    std::string ConnectionString;
    const HealthBoard* Health = nullptr;  // what /healthz answers
  };
  // Binds and starts serving; throws std::runtime_error naming the address when it cannot bind.
  // REQUIRES: the Source's pointers outlive the server.
  MetricsServer(const ListenAddress& address, Source source);
  ~MetricsServer();  // stops serving and waits for its threads
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  int Port() const { return port_; }  // the bound port (a free one for port 0)
  std::string Url() const;            // http://HOST:PORT

 private:
  std::string Render();

  Source source_;
  std::string host_;
  int port_ = 0;
  std::mutex db_mu_;
  db::Connection db_;  // guarded by db_mu_
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
};

}  // namespace sptavrel::host
