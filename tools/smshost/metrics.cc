#include "tools/smshost/metrics.h"

#include <cstdio>
#include <set>

#include "tools/smshost/health.h"

namespace sptavrel::host {
namespace {

// Label values may hold any bytes: backslash, quote and line break are escaped.
std::string LabelValue(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  return out;
}

std::string Pipe(int32_t pipe) { return "{pipe=\"" + std::to_string(pipe) + "\"}"; }
std::string Pipe(int32_t pipe, const char* kind) {
  return "{pipe=\"" + std::to_string(pipe) + "\",kind=\"" + kind + "\"}";
}

class Writer {
 public:
  void Family(const char* name, const char* type, const char* help) {
    out_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  }
  void Sample(const std::string& name, const std::string& labels, const std::string& value) {
    out_ += name + labels + " " + value + "\n";
  }
  void Sample(const std::string& name, const std::string& labels, uint64_t value) {
    Sample(name, labels, std::to_string(value));
  }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

std::string Seconds(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", seconds);
  return buf;
}

using Counter = std::atomic<uint64_t> TPipeMetrics::*;

void Counters(Writer& w, THostMetrics& m, const std::set<int32_t>& pipes) {
  struct Family {
    const char* Name;
    const char* Help;
    Counter Field;
  };
  static const Family kFamilies[] = {
      {"sptavrel_segments_accepted_total", "Segments the gateway accepted.",
       &TPipeMetrics::Accepted},
      {"sptavrel_segments_rejected_total", "Segments the gateway refused or whose call failed.",
       &TPipeMetrics::Rejected},
      {"sptavrel_archive_retries_total", "Archive calls made again after a failure.",
       &TPipeMetrics::ArchiveRetries},
      {"sptavrel_database_reconnections_total",
       "Attempts of the pipe's workers to connect to the database again, whether or not it "
       "answered.",
       &TPipeMetrics::Reconnections},
  };
  for (const Family& f : kFamilies) {
    w.Family(f.Name, "counter", f.Help);
    for (int32_t pipe : pipes) w.Sample(f.Name, Pipe(pipe), (m.ForPipe(pipe).*f.Field).load());
  }
}

void Latency(Writer& w, THostMetrics& m, const std::set<int32_t>& pipes) {
  const std::string name = "sptavrel_gateway_call_duration_seconds";
  w.Family(name.c_str(), "histogram", "Duration of the pipe's gateway calls.");
  for (int32_t pipe : pipes) {
    TPipeMetrics& p = m.ForPipe(pipe);
    std::string label = "{pipe=\"" + std::to_string(pipe) + "\",le=\"";
    uint64_t cumulative = 0;
    for (size_t b = 0; b < TPipeMetrics::kLatencyBoundsMs.size(); ++b) {
      cumulative += p.LatencyCounts[b].load();
      w.Sample(name + "_bucket",
               label + Seconds(TPipeMetrics::kLatencyBoundsMs[b] / 1000.0) + "\"}", cumulative);
    }
    cumulative += p.LatencyCounts.back().load();
    w.Sample(name + "_bucket", label + "+Inf\"}", cumulative);
    w.Sample(name + "_sum", Pipe(pipe), Seconds(p.LatencyMicrosSum.load() / 1e6));
    w.Sample(name + "_count", Pipe(pipe), cumulative);
  }
}

void Account(Writer& w, THostMetrics& m, const std::set<int32_t>& pipes) {
  w.Family("sptavrel_account_balance", "gauge", "The gateway account's balance as last seen.");
  for (int32_t pipe : pipes) {
    int64_t balance = m.ForPipe(pipe).Balance.load();
    if (balance >= 0) w.Sample("sptavrel_account_balance", Pipe(pipe), std::to_string(balance));
  }
  w.Family("sptavrel_account_held", "gauge", "1 while the pipe's account cannot send.");
  for (int32_t pipe : pipes)
    w.Sample("sptavrel_account_held", Pipe(pipe), m.ForPipe(pipe).Held.load() ? 1 : 0);
}

void Workers(Writer& w, THostMetrics& m) {
  const std::vector<PipeWorkers> workers = ReadWorkers(m);
  w.Family("sptavrel_workers_wanted", "gauge", "Workers the library means to run, per kind.");
  for (const PipeWorkers& p : workers) {
    w.Sample("sptavrel_workers_wanted", Pipe(p.PipeNo, "send"), std::to_string(p.SendWanted));
    w.Sample("sptavrel_workers_wanted", Pipe(p.PipeNo, "status"), std::to_string(p.StatusWanted));
  }
  w.Family("sptavrel_workers_running", "gauge", "Workers running now, per kind.");
  for (const PipeWorkers& p : workers) {
    w.Sample("sptavrel_workers_running", Pipe(p.PipeNo, "send"), std::to_string(p.SendRunning));
    w.Sample("sptavrel_workers_running", Pipe(p.PipeNo, "status"), std::to_string(p.StatusRunning));
  }
}

void Database(Writer& w, const MetricsView& view, const std::set<int32_t>& pipes) {
  w.Family("sptavrel_database_up", "gauge", "1 when the database answered this scrape.");
  w.Sample("sptavrel_database_up", "", view.Database != nullptr ? 1 : 0);
  if (view.Database == nullptr) return;
  auto value = [&](int32_t pipe, int64_t PipeCounts::*field) {
    auto it = view.Database->find(pipe);
    return std::to_string(it == view.Database->end() ? 0 : it->second.*field);
  };
  w.Family("sptavrel_queue_depth", "gauge", "Messages in the queue.");
  for (int32_t pipe : pipes)
    w.Sample("sptavrel_queue_depth", Pipe(pipe), value(pipe, &PipeCounts::Queued));
  w.Family("sptavrel_waiting_for_status", "gauge", "Archived segments waiting for their status.");
  for (int32_t pipe : pipes)
    w.Sample("sptavrel_waiting_for_status", Pipe(pipe), value(pipe, &PipeCounts::Waiting));
}

}  // namespace

std::string RenderMetrics(THostMetrics& metrics, const MetricsView& view) {
  std::set<int32_t> pipes;
  for (const auto& p : view.Pipes) pipes.insert(p.first);
  {
    std::lock_guard<std::mutex> lock(metrics.Lock);
    for (const TPipeMetrics& m : metrics.Pipes) pipes.insert(m.PipeNo);
  }
  if (view.Database != nullptr)
    for (const auto& [pipe, counts] : *view.Database) pipes.insert(pipe);
  Writer w;
  w.Family("sptavrel_pipe_info", "gauge", "The configured pipes and their names.");
  for (const auto& [pipe, name] : view.Pipes)
    w.Sample("sptavrel_pipe_info",
             "{pipe=\"" + std::to_string(pipe) + "\",name=\"" + LabelValue(name) + "\"}", 1);
  Counters(w, metrics, pipes);
  Latency(w, metrics, pipes);
  Account(w, metrics, pipes);
  Database(w, view, pipes);
  Workers(w, metrics);
  w.Family("sptavrel_workers_up", "gauge",
           "1 while /healthz passes: the database answers and every wanted worker runs.");
  w.Sample("sptavrel_workers_up", "", view.WorkersUp ? 1 : 0);
  return w.Take();
}

}  // namespace sptavrel::host
