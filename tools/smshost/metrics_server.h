// /metrics and /healthz over HTTP, for `[Host] Metrics=HOST:PORT`, on a BoundedHttpServer: at
// most a few connections, idle ones closed, so that whoever reaches the port can neither keep the
// health check from answering nor take the descriptors the workers need.
//
// Threads: /healthz is answered on the server's loop thread (it reads the health flag that the run
// loop sets); /metrics is made on the server's other thread, from the host's metrics (atomics) and
// the database through a connection of its own, one scrape at a time.
#pragma once

#include <sptavrel/host.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/db.h"
#include "tools/smshost/bounded_http_server.h"
#include "tools/smshost/health.h"
#include "tools/smshost/ini_forms.h"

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
  MetricsServer(const ListenAddress& address, Source source, BoundedHttpServer::Limits limits = {});
  ~MetricsServer();  // stops serving and waits for its threads
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  int Port() const { return server_->Port(); }  // the bound port (a free one for port 0)
  std::string Url() const;                      // http://HOST:PORT
  const BoundedHttpServer& Server() const { return *server_; }

 private:
  BoundedHttpServer::Reply Health();
  BoundedHttpServer::Reply Metrics();
  std::string Render();

  Source source_;
  std::string host_;
  std::mutex db_mu_;
  db::Connection db_;  // guarded by db_mu_
  std::unique_ptr<BoundedHttpServer> server_;
};

}  // namespace sptavrel::host
