// A pipe whose gateway is away: it could not be reached, or answered "not now" (unavailable).
// Every worker of the pipe waits, not each on its own, keeping its rows leased; one of them at a
// time asks the gateway (GetInfo) whether it answers again: 1 s after the outage began (later
// when the gateway's Retry-After asked for more), then twice as long each time, up to the pipe's
// FetchPauseSecond kept between 10 s and 60 s. The worker that began the outage writes its line,
// the one whose probe found the gateway back writes the other, with how long it was away. A
// gateway that answers the probe but not the Sends (its sign-in up, its sending down) would
// otherwise be asked every second for ever: an outage that begins within a minute of the last
// one's end waits twice as long as that one's last pause before its first probe.
//
// Thread-safe: the workers of a pipe share one (GatewayOutages hands it out).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/env/env.h"

namespace sptavrel {

class GatewayOutage {
 public:
  static constexpr Millis kFirstProbe{1000};
  static constexpr std::chrono::seconds kShortestLongest{10};
  static constexpr std::chrono::seconds kLongestLongest{60};
  static constexpr std::chrono::seconds kFlapWindow{60};

  // What a worker that met the gateway away waits on.
  struct Met {
    uint64_t Outage = 0;  // the outage's number: over once another begins or it ended
    bool Began = false;   // this worker began it: it writes the line
  };
  // `longest_pause_seconds`: the pipe's FetchPauseSecond, as for StillAway.
  Met Meet(const std::string& cause, int32_t retry_after_seconds, SteadyPoint now,
           int32_t longest_pause_seconds);
  bool Over(uint64_t outage) const;
  // Whether this worker asks the gateway now; if so it reports with Answered or StillAway, and no
  // other worker asks meanwhile.
  bool TakeProbe(SteadyPoint now);
  // The gateway answered: the outage is over; how long it lasted.
  Millis Answered(SteadyPoint now);
  // Still away: the next probe after twice the last pause, at most `longest_pause_seconds` (the
  // pipe's FetchPauseSecond, kept within 10 s and 60 s), or later when the gateway's Retry-After
  // asked for more.
  void StillAway(const std::string& cause, SteadyPoint now, int32_t longest_pause_seconds,
                 int32_t retry_after_seconds = 0);

  bool Away() const;
  std::string Cause() const;

 private:
  mutable std::mutex mu_;
  uint64_t outage_ = 0;   // guarded by mu_; the number of the last outage begun
  bool away_ = false;     // guarded by mu_
  bool probing_ = false;  // guarded by mu_
  SteadyPoint since_{};   // guarded by mu_
  SteadyPoint next_{};    // guarded by mu_; the next probe
  Millis pause_{0};       // guarded by mu_; the pause before the next probe
  std::optional<SteadyPoint> ended_;  // guarded by mu_; when the last outage ended
  Millis ended_pause_{0};             // guarded by mu_; its last pause
  std::string cause_;                 // guarded by mu_
};

// The outages of a group's pipes, one per pipe, made on first use. Thread-safe.
class GatewayOutages {
 public:
  GatewayOutage& ForPipe(int32_t pipe_no);

 private:
  std::mutex mu_;
  std::map<int32_t, std::unique_ptr<GatewayOutage>> pipes_;  // guarded by mu_
};

}  // namespace sptavrel
