// The status line of `smshost run`: per pipe, the segments sent and failed since the start, the
// messages still queued and the segments archived per second.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "tools/smshost/queue_queries.h"

namespace sptavrel::host {

class StatusLine {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;
  // `counts`: archive rows since the start (Sent, Failed) and the queue now (Queued).
  std::string Next(const CountsByPipe& counts, SteadyTime now);

 private:
  std::map<int32_t, int64_t> last_archived_;
  SteadyTime last_{};
  bool first_ = true;
};

}  // namespace sptavrel::host
