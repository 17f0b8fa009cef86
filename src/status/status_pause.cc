#include "src/status/status_pause.h"

#include <chrono>

namespace sptavrel {

void StatusPause::Begin(SteadyPoint fetch_end, std::optional<Millis> due_in, SteadyPoint due_from,
                        uint64_t wakeups) {
  fetch_end_ = fetch_end;
  due_at_.reset();
  if (due_in) due_at_ = due_from + *due_in;
  wakeups_ = wakeups;
}

bool StatusPause::Over(SteadyPoint now, int32_t pause_minutes, uint64_t wakeups) const {
  const auto waited = now - fetch_end_;
  // Whole seconds only: with a pause of 0 minutes the next fetch waits for one full second.
  if (std::chrono::duration_cast<std::chrono::seconds>(waited).count() >
      int64_t{pause_minutes} * 60)
    return true;
  if (waited < kShortest) return false;
  return (due_at_ && now >= *due_at_) || wakeups != wakeups_;
}

}  // namespace sptavrel
