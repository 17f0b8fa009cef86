// When a worker may still send the rows it holds: only while their lease is safely its own.
//
// The lease runs on the database's clock from the moment a fetch renewed it; the worker notes,
// on its monotonic clock, when it asked for that fetch (never later than the renewal) and sends
// nothing once more than the lease minus three gateway time-outs and two archive windows has
// passed since: one time-out for the call under way, one for the call after it, before which its
// window is sent, and the span that window may stay open (segment_archiver.h); then, should the
// window fail, the span and the call of the next window, after which its failure is known and its
// records made again one by one, all before another worker may take the row. The gateway's
// time-out is the one the HTTP client was given: both come from the worker's settings, read once.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/env/env.h"

namespace sptavrel {

class LeaseFence {
 public:
  LeaseFence(std::chrono::seconds lease, Millis gateway_bound, Millis archive_window)
      : budget_(std::chrono::duration_cast<Millis>(lease) - 3 * gateway_bound -
                2 * archive_window) {}

  // A fetch asked for at `asked` renewed every lease of the holder.
  void Confirmed(SteadyPoint asked) {
    confirmed_ = true;
    at_ = asked;
  }
  // Nothing is known of the leases any more (a reconnection, a failed fetch).
  void Forget() { confirmed_ = false; }
  bool Safe(SteadyPoint now) const { return confirmed_ && now - at_ < budget_; }
  Millis Budget() const { return budget_; }

 private:
  Millis budget_;
  bool confirmed_ = false;
  SteadyPoint at_{};
};

// The lease a worker asks for: the host's SendLeaseSeconds, raised to at least 60 s and five
// gateway time-outs, so that the fence above leaves two calls' time to send.
inline int32_t WorkerLeaseSeconds(int32_t configured, Millis gateway_bound) {
  const int64_t five_calls = (5 * gateway_bound.count() + 999) / 1000;
  return static_cast<int32_t>(std::max<int64_t>({configured, 60, five_calls}));
}

}  // namespace sptavrel
