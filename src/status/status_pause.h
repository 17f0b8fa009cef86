// How long the status worker pauses after a fetch that handed it nothing. The pause ends at the
// first of:
//  - more than StatusPauseMinute × 60 whole seconds since the fetch ended (the whole pause, what
//    is left when no segment waits for its status);
//  - the moment the first waiting segment is due for its next poll (its back-off, or another
//    worker's lease, running out), but not before a second has passed;
//  - a word from the send side that segments were archived since the fetch began, again not
//    before a second has passed, so that a busy send side costs at most a fetch a second.
//
// Not thread-safe: it belongs to the worker's thread.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/env/env.h"

namespace sptavrel {

class StatusPause {
 public:
  // At the end of an empty fetch: when it ended, how long until the first waiting segment is due
  // as learned at `due_from` (none when nothing waits), and StatusWakeups() before the fetch.
  void Begin(SteadyPoint fetch_end, std::optional<Millis> due_in, SteadyPoint due_from,
             uint64_t wakeups);
  // Whether the pause is over at `now`, with the pause setting as it is now.
  bool Over(SteadyPoint now, int32_t pause_minutes, uint64_t wakeups) const;

  static constexpr Millis kShortest{1000};

 private:
  SteadyPoint fetch_end_{};
  std::optional<SteadyPoint> due_at_;
  uint64_t wakeups_ = 0;
};

}  // namespace sptavrel
