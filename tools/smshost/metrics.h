// The Prometheus text format of smshost's /metrics: per pipe, the counters the plug-in's workers
// add to (accepted, rejected, archive retries, reconnections, the gateway call latency
// histogram, the balance), the queue depth and the segments waiting for status from the
// database, and whether the database answers and every wanted worker runs.
#pragma once

#include <sptavrel/host.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/smshost/queue_queries.h"

namespace sptavrel::host {

struct MetricsView {
  std::vector<std::pair<int32_t, std::string>> Pipes;  // configured pipes: number and name
  const CountsByPipe* Database = nullptr;              // null: the database did not answer
  bool WorkersUp = false;
};

// Every pipe that is configured, counted by the workers or found in the database gets its
// series. REQUIRES: `metrics` outlives the call; its entries may change meanwhile (atomics).
std::string RenderMetrics(THostMetrics& metrics, const MetricsView& view);

}  // namespace sptavrel::host
