// Virtual time for one worker thread, with a record of every pause it takes, so tests can step
// the worker from one pause to the next and check how long each pause was.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/env/env.h"

namespace sptavrel::testing {

// Polls `done` in real time until it holds (true) or half a minute has passed (false).
bool WaitFor(const std::function<bool()>& done);

class WorkerClock : public Env {
 public:
  WorkerClock() : virtual_(VirtualEnv::LocalTime(2026, 3, 2, 12, 0, 0)) {}

  TimePoint Now() override { return virtual_.Now(); }
  SteadyPoint SteadyNow() override { return virtual_.SteadyNow(); }
  void SleepFor(Millis duration) override;
  bool IsNetworkConnected() override { return virtual_.IsNetworkConnected(); }

  // Every pause begun so far, in order.
  std::vector<Millis> Sleeps();
  size_t SleepCount();
  // Waits (real time, bounded) until the worker is parked in its `n`-th pause (1-based).
  bool WaitParkedIn(size_t n);
  // Advances virtual time and waits until the worker is parked in its next pause.
  bool AdvanceToNextPause(Millis step);
  // Lets the worker run, advancing 100 ms whenever it is parked, until `done()` holds.
  bool DriveUntil(const std::function<bool()>& done);

  VirtualEnv& Virtual() { return virtual_; }

 private:
  VirtualEnv virtual_;
  std::mutex mu_;
  std::vector<Millis> sleeps_;  // guarded by mu_
};

}  // namespace sptavrel::testing
