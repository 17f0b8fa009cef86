/*
 * Counts accepted sends over a sliding second, turns the count at a hold into a pace, and spaces
 * later sends by its inverse. Held must run before Limit, which reads the count it stored; Wait
 * measures from the last Turn.
 */
#include "src/send/send_pace.h"

#include <algorithm>
#include <cmath>

namespace sptavrel {
namespace {

using std::chrono::duration;
using std::chrono::seconds;

constexpr double kBelowTheLimit = 0.9;
constexpr double kRisePerMinute = 1.05;
// A pace this high binds no worker: pacing ends.
constexpr double kUnbound = 1e6;

}  // namespace

void SendPace::DropOlderThanASecond(SteadyPoint now) {
  while (!recent_.empty() && now - recent_.front() >= seconds(1)) recent_.pop_front();
}

void SendPace::Sent() {
  const SteadyPoint now = env_.SteadyNow();
  recent_.push_back(now);
  DropOlderThanASecond(now);
}

void SendPace::Held() {
  const SteadyPoint now = env_.SteadyNow();
  DropOlderThanASecond(now);
  rate_at_hold_ = static_cast<double>(recent_.size());
}

void SendPace::Limit() {
  if (rate_at_hold_ < 1) return;
  // 20 sends in the second before the hold give a pace of 18, about 56 ms apart; a single send
  // still gives 1, not 0.9.
  pace_ = std::max(1.0, kBelowTheLimit * rate_at_hold_);
  raised_at_ = env_.SteadyNow();
}

void SendPace::Raise(SteadyPoint now) {
  while (pace_ > 0 && now - raised_at_ >= seconds(60)) {
    pace_ *= kRisePerMinute;
    // Steps by whole minutes, not to now, so a remainder counts on: 150 s raise the pace twice and
    // leave 30 s.
    raised_at_ += seconds(60);
    if (pace_ > kUnbound) pace_ = 0;
  }
}

Millis SendPace::Wait() {
  if (pace_ <= 0) return Millis(0);
  const SteadyPoint now = env_.SteadyNow();
  Raise(now);
  if (pace_ <= 0) return Millis(0);
  const auto spacing =
      std::chrono::duration_cast<SteadyClock::duration>(duration<double>(1.0 / pace_));
  const auto left = last_turn_ + spacing - now;
  if (left <= SteadyClock::duration::zero()) return Millis(0);
  return std::chrono::ceil<Millis>(left);
}

}  // namespace sptavrel
