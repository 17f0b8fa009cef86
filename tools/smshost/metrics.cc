/*
 * Turns the workers' running totals, the host's view and the database's counts into the text of
 * one scrape. RenderMetrics first fixes the set of pipes, then hands a fresh registry to one
 * function per group of families, and serializes what they added. Because the registry starts
 * empty, each counter begins at zero and is raised once by its whole total. Values that are not
 * known are mostly left out as series, so that a reader does not take a placeholder for a
 * measurement.
 */
#include "tools/smshost/metrics.h"

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <set>

#include "src/version/version_info.h"
#include "tools/smshost/health.h"

namespace sptavrel::host {
namespace {

using prometheus::Registry;
using Pipes = std::set<int32_t>;

prometheus::Labels Pipe(int32_t pipe) { return {{"pipe", std::to_string(pipe)}}; }

// The registry owns the family, so the returned reference must not outlive the scrape's registry.
prometheus::Family<prometheus::Counter>& CounterFamily(Registry& r, const char* name,
                                                       const char* help) {
  return prometheus::BuildCounter().Name(name).Help(help).Register(r);
}
prometheus::Family<prometheus::Gauge>& GaugeFamily(Registry& r, const char* name,
                                                   const char* help) {
  return prometheus::BuildGauge().Name(name).Help(help).Register(r);
}

// A double holds whole numbers exactly up to 2^53, so larger totals would be rounded.
double Value(const std::atomic<uint64_t>& counter) { return static_cast<double>(counter.load()); }

// The information is in the labels and the value is a constant 1, so that a query can join the
// pipe's name to other series by the "pipe" label.
void PipeInfo(Registry& r, const MetricsView& view) {
  auto& family = GaugeFamily(r, "sptavrel_pipe_info", "The configured pipes and their names.");
  for (const auto& [pipe, name] : view.Pipes)
    family.Add({{"pipe", std::to_string(pipe)}, {"name", name}}).Set(1);
}

void BuildInfo(Registry& r) {
  GaugeFamily(r, "sptavrel_build_info", "The versions of smshost and of the channel library.")
      .Add({{"version", SPTAVREL_VERSION}, {"library", kLibraryVersion}})
      .Set(1);
}

using PipeCounter = std::atomic<uint64_t> TPipeMetrics::*;

void Counters(Registry& r, THostMetrics& m, const Pipes& pipes) {
  struct Family {
    const char* Name;
    const char* Help;
    PipeCounter Field;
  };
  // A further per-pipe counter needs only a row here. The names are what dashboards and alerts
  // query, so renaming one breaks them.
  static const Family kFamilies[] = {
      {"sptavrel_segments_accepted_total", "Segments the gateway accepted.",
       &TPipeMetrics::Accepted},
      {"sptavrel_segments_rejected_total", "Segments the gateway refused or whose call failed.",
       &TPipeMetrics::Rejected},
      {"sptavrel_archive_retries_total", "Archive calls made again after a failure.",
       &TPipeMetrics::ArchiveRetries},
      {"sptavrel_database_reconnections_total", "Database reconnections of the pipe's workers.",
       &TPipeMetrics::Reconnections},
      {"sptavrel_sends_held_total",
       "Sends the gateway answered with hold: the account could not send, nothing was sent.",
       &TPipeMetrics::HeldSends},
      {"sptavrel_account_holds_total", "Holds of the pipe's account that began.",
       &TPipeMetrics::Holds},
      {"sptavrel_segments_in_doubt_total",
       "Segments archived as outcome unknown: a call cut off by the host's end, or one that got "
       "no answer after its request was written.",
       &TPipeMetrics::InDoubt},
      {"sptavrel_segments_unavailable_total",
       "Sends the gateway could not take (no connection, 502, 503, 504, 429, 500): nothing was "
       "delivered, and the segment went out once the gateway answered again.",
       &TPipeMetrics::Unavailable},
      {"sptavrel_messages_stranded_total", "Messages left queued for the operator.",
       &TPipeMetrics::Stranded},
  };
  for (const Family& f : kFamilies) {
    auto& family = CounterFamily(r, f.Name, f.Help);
    // Increment takes an amount to add. Adding the whole total is right only because the registry
    // is new; with a registry kept between scrapes, totals of 5 and then 8 would show 13.
    for (int32_t pipe : pipes) family.Add(Pipe(pipe)).Increment(Value(m.ForPipe(pipe).*f.Field));
  }
}

// While a pipe waits for its gateway: 1, and since when.
void Gateway(Registry& r, THostMetrics& m, const Pipes& pipes) {
  auto& waiting = GaugeFamily(r, "sptavrel_gateway_waiting",
                              "1 while the pipe's workers wait for their gateway to answer again.");
  auto& since = GaugeFamily(r, "sptavrel_gateway_waiting_since_timestamp_seconds",
                            "Since when the pipe's workers wait for their gateway.");
  for (int32_t pipe : pipes) {
    // Read once, so that both gauges speak of the same moment even when a worker changes the value
    // meanwhile.
    const int64_t micros = m.ForPipe(pipe).GatewayAwaySinceUnixMicros.load();
    waiting.Add(Pipe(pipe)).Set(micros > 0 ? 1 : 0);
    // No series while the pipe is not waiting: a 0 would read as waiting since 1970. The value is
    // in microseconds and the metric in seconds, so 1700000000500000 becomes 1700000000.5.
    if (micros > 0) since.Add(Pipe(pipe)).Set(static_cast<double>(micros) / 1e6);
  }
}

void Rejections(Registry& r, THostMetrics& m, const Pipes& pipes) {
  // The position is the index into RejectedBy, so the order must follow the causes as they are
  // counted there. When kRejectCauseCount grows, a name must be added too, because the array would
  // otherwise end in a null pointer from which no label can be made.
  static const char* const kCauses[kRejectCauseCount] = {"refused", "http_status", "transport",
                                                         "other"};
  auto& family = CounterFamily(r, "sptavrel_segments_rejected_by_cause_total",
                               "Rejected segments by the class of their cause: refused by the "
                               "gateway, an HTTP status, no answer (transport), other.");
  // Causes with a count of zero get their series too, so a rate can be taken from the first
  // rejection on.
  for (int32_t pipe : pipes)
    for (size_t c = 0; c < kRejectCauseCount; ++c)
      family.Add({{"pipe", std::to_string(pipe)}, {"cause", kCauses[c]}})
          .Increment(Value(m.ForPipe(pipe).RejectedBy[c]));
}

void Holds(Registry& r, THostMetrics& m, const Pipes& pipes) {
  auto& family = CounterFamily(r, "sptavrel_account_hold_seconds_total",
                               "Seconds the pipe's account was held, added when a hold ends.");
  // Microseconds to seconds: 2500000 is shown as 2.5.
  for (int32_t pipe : pipes)
    family.Add(Pipe(pipe)).Increment(Value(m.ForPipe(pipe).HoldMicros) / 1e6);
}

// These totals are kept for the whole host, so the empty label set gives one series without a
// "pipe" label.
void Deliveries(Registry& r, THostMetrics& m) {
  CounterFamily(r, "sptavrel_segments_delivered_total",
                "Segments whose delivery report said delivered, all pipes.")
      .Add({})
      .Increment(Value(m.Delivered));
  CounterFamily(r, "sptavrel_segments_undelivered_total",
                "Segments whose delivery report said failed, all pipes.")
      .Add({})
      .Increment(Value(m.Undelivered));
}

// Copies a finished histogram instead of observing single calls: the workers have already sorted
// each call into a bucket.
void Latency(Registry& r, THostMetrics& m, const Pipes& pipes) {
  prometheus::Histogram::BucketBoundaries bounds;
  // Prometheus wants seconds, so a bound of 250 ms becomes 0.25. The bounds must stay in ascending
  // order.
  for (int32_t ms : TPipeMetrics::kLatencyBoundsMs) bounds.push_back(ms / 1000.0);
  auto& family = prometheus::BuildHistogram()
                     .Name("sptavrel_gateway_call_duration_seconds")
                     .Help("Duration of the pipe's gateway calls.")
                     .Register(r);
  for (int32_t pipe : pipes) {
    TPipeMetrics& p = m.ForPipe(pipe);
    std::vector<double> counts;
    // Each entry is the count of its own bucket, not a cumulative one; the library does the adding
    // up. There must be one entry more than there are bounds, for calls slower than the last
    // bound, or ObserveMultiple throws.
    for (const auto& c : p.LatencyCounts) counts.push_back(Value(c));
    // The counts and the sum are separate atomics, so a call that ends during the scrape may be in
    // one and not yet in the other; the next scrape evens this out.
    family.Add(Pipe(pipe), bounds).ObserveMultiple(counts, Value(p.LatencyMicrosSum) / 1e6);
  }
}

void Account(Registry& r, THostMetrics& m, const Pipes& pipes) {
  auto& balance =
      GaugeFamily(r, "sptavrel_account_balance", "The gateway account's balance as last seen.");
  auto& held = GaugeFamily(r, "sptavrel_account_held", "1 while the pipe's account cannot send.");
  auto& accepted = GaugeFamily(r, "sptavrel_last_accepted_timestamp_seconds",
                               "When the gateway last accepted a segment of the pipe.");
  for (int32_t pipe : pipes) {
    TPipeMetrics& p = m.ForPipe(pipe);
    // A negative balance gives no series, while 0 is a real balance and is shown.
    if (int64_t b = p.Balance.load(); b >= 0) balance.Add(Pipe(pipe)).Set(static_cast<double>(b));
    held.Add(Pipe(pipe)).Set(p.Held.load() ? 1 : 0);
    // As with the gateway's time, no series until there is a first accept.
    if (int64_t at = p.LastAcceptedUnixMicros.load(); at > 0)
      accepted.Add(Pipe(pipe)).Set(static_cast<double>(at) / 1e6);
  }
}

void Database(Registry& r, const MetricsView& view, const Pipes& pipes) {
  GaugeFamily(r, "sptavrel_database_up", "1 when the database answered this scrape.")
      .Add({})
      .Set(view.Database != nullptr ? 1 : 0);
  // Leaves before the queue families are registered, so a database that did not answer shows no
  // depth at all and cannot be mistaken for an empty queue.
  if (view.Database == nullptr) return;
  // A pipe that is missing from the counts has no rows, which is a true 0 here because the
  // database did answer.
  auto value = [&](int32_t pipe, int64_t PipeCounts::*field) {
    auto it = view.Database->find(pipe);
    return static_cast<double>(it == view.Database->end() ? 0 : it->second.*field);
  };
  auto& depth = GaugeFamily(r, "sptavrel_queue_depth", "Messages in the queue.");
  auto& waiting =
      GaugeFamily(r, "sptavrel_waiting_for_status", "Archived segments waiting for their status.");
  for (int32_t pipe : pipes) {
    depth.Add(Pipe(pipe)).Set(value(pipe, &PipeCounts::Queued));
    waiting.Add(Pipe(pipe)).Set(value(pipe, &PipeCounts::Waiting));
  }
}

void Workers(Registry& r, THostMetrics& m, const MetricsView& view) {
  GaugeFamily(r, "sptavrel_workers_up", "1 while every wanted worker runs.")
      .Add({})
      .Set(view.WorkersUp ? 1 : 0);
  auto& wanted =
      GaugeFamily(r, "sptavrel_workers_wanted", "Workers the library means to run, per kind.");
  auto& running = GaugeFamily(r, "sptavrel_workers_running", "Workers running now, per kind.");
  // The series follow what ReadWorkers reports and not the common set of pipes, so a pipe it does
  // not list has no worker series.
  for (const PipeWorkers& p : ReadWorkers(m)) {
    const std::string pipe = std::to_string(p.PipeNo);
    wanted.Add({{"pipe", pipe}, {"kind", "send"}}).Set(p.SendWanted);
    wanted.Add({{"pipe", pipe}, {"kind", "status"}}).Set(p.StatusWanted);
    running.Add({{"pipe", pipe}, {"kind", "send"}}).Set(p.SendRunning);
    running.Add({{"pipe", pipe}, {"kind", "status"}}).Set(p.StatusRunning);
  }
}

// The union of three sources, each pipe once and in ascending order. A pipe taken out of the
// configuration thus keeps its series while the workers' metrics or the database still know it.
Pipes AllPipes(THostMetrics& metrics, const MetricsView& view) {
  Pipes pipes;
  for (const auto& p : view.Pipes) pipes.insert(p.first);
  {
    // Held only while the list is walked, since entries may be added meanwhile; it is released
    // before the rendering starts.
    std::lock_guard<std::mutex> lock(metrics.Lock);
    for (const TPipeMetrics& m : metrics.Pipes) pipes.insert(m.PipeNo);
  }
  if (view.Database != nullptr)
    for (const auto& [pipe, counts] : *view.Database) pipes.insert(pipe);
  return pipes;
}

}  // namespace

std::string RenderMetrics(THostMetrics& metrics, const MetricsView& view) {
  // Taken once, so that the families built from it cover the same pipes even when a new one
  // appears during the scrape.
  const Pipes pipes = AllPipes(metrics, view);
  // A registry per scrape: the values are the workers' atomics, read once each.
  Registry r;
  BuildInfo(r);
  PipeInfo(r, view);
  Counters(r, metrics, pipes);
  Rejections(r, metrics, pipes);
  Gateway(r, metrics, pipes);
  Holds(r, metrics, pipes);
  Deliveries(r, metrics);
  Latency(r, metrics, pipes);
  Account(r, metrics, pipes);
  Database(r, view, pipes);
  Workers(r, metrics, view);
  AddProcessMetrics(r);
  return prometheus::TextSerializer().Serialize(r.Collect());
}

}  // namespace sptavrel::host
