// What smshost's /metrics says, in the Prometheus text format (prometheus-cpp's families and
// text serializer): per pipe, the counters the plug-in's workers add to (accepted, rejected and
// why, archive retries, reconnections, held sends and holds, in-doubt outcomes, stranded
// messages, the gateway call latency, the balance and the last accept); the delivery reports;
// the queue depth and the segments waiting for status from the database; whether the database
// answers and every wanted worker runs; the build and the process (CPU, memory, descriptors).
#pragma once

#include <sptavrel/host.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/smshost/queue_queries.h"

namespace prometheus {
class Registry;
}

namespace sptavrel::host {

struct MetricsView {
  std::vector<std::pair<int32_t, std::string>> Pipes;  // configured pipes: number and name
  const CountsByPipe* Database = nullptr;              // null: the database did not answer
  bool WorkersUp = false;
};

// Every pipe that is configured, counted by the workers or found in the database gets its
// series. REQUIRES: `metrics` outlives the call; its entries may change meanwhile (atomics).
std::string RenderMetrics(THostMetrics& metrics, const MetricsView& view);

// The families of one scrape, each added by one function: a new family is one more function
// called from RenderMetrics (metrics.cc).
void AddProcessMetrics(prometheus::Registry& registry);

}  // namespace sptavrel::host
