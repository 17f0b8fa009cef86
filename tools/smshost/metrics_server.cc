/*
 * Answers the two HTTP routes: health straight from the board, metrics by querying the database
 * and rendering the result. The database connection is kept between scrapes and dropped after a
 * failure.
 */
#include "tools/smshost/metrics_server.h"

#include "tools/smshost/metrics.h"
#include "tools/smshost/queue_queries.h"

namespace sptavrel::host {

MetricsServer::MetricsServer(const ListenAddress& address, Source source,
                             BoundedHttpServer::Limits limits)
    : source_(std::move(source)), host_(address.Host), db_(source_.ConnectionString) {
  std::vector<BoundedHttpServer::Route> routes = {
      {"/metrics", [this] { return Metrics(); }, false},
      {"/healthz", [this] { return Health(); }, true},
  };
  // Started last, because the handlers use the other members and may be called as soon as it
  // listens.
  server_ = std::make_unique<BoundedHttpServer>(host_, address.Port, std::move(routes), limits);
}

MetricsServer::~MetricsServer() {
  // The server goes first: once its threads have ended, no handler can use the connection closed
  // below.
  server_.reset();
  std::lock_guard<std::mutex> lock(db_mu_);
  db_.Close();
}

std::string MetricsServer::Url() const {
  bool v6 = host_.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(Port());
}

// Answered on the server's loop thread: the board holds what the run loop last decided.
BoundedHttpServer::Reply MetricsServer::Health() {
  const host::Health health = source_.Health->Get();
  return {health.Ok ? 200 : 503, "text/plain", health.Body};
}

BoundedHttpServer::Reply MetricsServer::Metrics() {
  return {200, "text/plain; version=0.0.4; charset=utf-8", Render()};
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
      // Set only after the query succeeded, so counts filled halfway before an exception are never
      // shown.
      view.Database = &counts;
    } catch (const std::exception&) {
      db_.Close();  // reported as sptavrel_database_up 0; opened again at the next scrape
    }
  }
  return RenderMetrics(*source_.Metrics, view);
}

}  // namespace sptavrel::host
