#include "tools/smshost/metrics_server.h"

#include <httplib.h>

#include <stdexcept>

#include "tools/smshost/metrics.h"
#include "tools/smshost/queue_queries.h"

namespace sptavrel::host {

MetricsServer::MetricsServer(const ListenAddress& address, Source source)
    : source_(std::move(source)),
      host_(address.Host),
      db_(source_.ConnectionString),
      server_(std::make_unique<httplib::Server>()) {
  // Scrapes come one at a time; a small pool is plenty.
  server_->new_task_queue = [] { return new httplib::ThreadPool(2); };
  server_->Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(Render(), "text/plain; version=0.0.4; charset=utf-8");
  });
  server_->Get("/healthz", [this](const httplib::Request&, httplib::Response& res) {
    const Health health = source_.Health->Get();
    res.status = health.Ok ? 200 : 503;
    res.set_content(health.Body, "text/plain; charset=utf-8");
  });
  port_ = address.Port == 0 ? server_->bind_to_any_port(host_)
                            : (server_->bind_to_port(host_, address.Port) ? address.Port : -1);
  if (port_ <= 0)
    throw std::runtime_error("metrics: cannot listen on " + host_ + ":" +
                             std::to_string(address.Port));
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

MetricsServer::~MetricsServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(db_mu_);
  db_.Close();
}

std::string MetricsServer::Url() const {
  bool v6 = host_.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

std::string MetricsServer::Render() {
  MetricsView view;
  view.Pipes = source_.Pipes;
  view.WorkersUp = source_.Health->Get().Ok;
  CountsByPipe counts;
  {
    std::lock_guard<std::mutex> lock(db_mu_);
    try {
      if (!db_.Connected()) db_.Open();
      AddQueueDepthAndWaiting(db_, counts);
      view.Database = &counts;
    } catch (const std::exception&) {
      db_.Close();  // reported as sptavrel_database_up 0; opened again at the next scrape
    }
  }
  return RenderMetrics(*source_.Metrics, view);
}

}  // namespace sptavrel::host
