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
  // `counts`: archive rows since the start (Sent, Failed) and the queue now (Queued); `waiting`:
  // the pipes whose workers wait for their gateway, with since when ("hh:mm:ss") and its last
  // answer.
  struct Waiting {
    std::string Since;
    std::string Cause;
  };
  std::string Next(const CountsByPipe& counts, SteadyTime now,
                   const std::map<int32_t, Waiting>& waiting = {});

 private:
  std::map<int32_t, int64_t> last_archived_;
  SteadyTime last_{};
  bool first_ = true;
};

}  // namespace sptavrel::host
