/*
 * Ties a worker's virtual sleeps to a test that polls in real time. Each pause is recorded before
 * the worker parks on the virtual clock, so the test can tell from the count and the sleepers
 * which pause the worker is in before moving time on.
 */
#include "tests/status/worker_clock.h"

#include <chrono>
#include <thread>

namespace sptavrel::testing {

bool WaitFor(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

void WorkerClock::SleepFor(Millis duration) {
  {
    // Released before the virtual sleep, or SleepCount would block for the whole pause.
    std::lock_guard<std::mutex> lock(mu_);
    sleeps_.push_back(duration);
  }
  virtual_.SleepFor(duration);
}

std::vector<Millis> WorkerClock::Sleeps() {
  std::lock_guard<std::mutex> lock(mu_);
  return sleeps_;
}

size_t WorkerClock::SleepCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return sleeps_.size();
}

bool WorkerClock::WaitParkedIn(size_t n) {
  // One worker sleeps on this clock: once its n-th pause has begun, a sleeper is that pause.
  return WaitFor([&] { return SleepCount() >= n && virtual_.Sleepers() >= 1; });
}

bool WorkerClock::AdvanceToNextPause(Millis step) {
  // Counted before advancing, because the woken worker may begin its next pause before Advance
  // returns.
  size_t n = SleepCount();
  virtual_.Advance(step);
  return WaitParkedIn(n + 1);
}

bool WorkerClock::DriveUntil(const std::function<bool()>& done) {
  return WaitFor([&] {
    if (done()) return true;
    if (virtual_.Sleepers() >= 1) virtual_.Advance(Millis(100));
    return false;
  });
}

}  // namespace sptavrel::testing
