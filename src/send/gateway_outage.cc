/*
 * Lets a pipe's workers share one view of its gateway and take turns at probing it. Meet opens an
 * outage or joins the open one. A worker for which TakeProbe returns true must finish with
 * Answered or StillAway, since probing_ turns the others away until then.
 */
#include "src/send/gateway_outage.h"

#include <algorithm>

namespace sptavrel {

namespace {

Millis Longest(int32_t longest_pause_seconds) {
  return std::chrono::seconds(std::clamp<int64_t>(longest_pause_seconds,
                                                  GatewayOutage::kShortestLongest.count(),
                                                  GatewayOutage::kLongestLongest.count()));
}

}  // namespace

GatewayOutage::Met GatewayOutage::Meet(const std::string& cause, int32_t retry_after_seconds,
                                       SteadyPoint now, int32_t longest_pause_seconds) {
  std::lock_guard<std::mutex> lock(mu_);
  // A worker that joins an open outage leaves its pause alone, so many failures at once do not
  // lengthen it.
  Met met{outage_, false};
  if (!away_) {
    away_ = true;
    met = {++outage_, true};
    since_ = now;
    const bool flapping = ended_ && now - *ended_ < kFlapWindow;
    // If the last outage ended on a pause of 4 s, one that follows within the window starts at 8 s
    // instead of 1 s.
    pause_ = flapping ? std::min(ended_pause_ * 2, Longest(longest_pause_seconds)) : kFirstProbe;
    next_ = now + pause_;
    cause_ = cause;
  }
  // The gateway asked not to be asked again before then.
  if (retry_after_seconds > 0)
    next_ = std::max(next_, now + std::chrono::seconds(retry_after_seconds));
  return met;
}

bool GatewayOutage::Over(uint64_t outage) const {
  std::lock_guard<std::mutex> lock(mu_);
  // The number matters to a worker that slept through the end of outage 3 and the start of 4: its
  // own is over.
  return !away_ || outage_ != outage;
}

bool GatewayOutage::TakeProbe(SteadyPoint now) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!away_ || probing_ || now < next_) return false;
  probing_ = true;
  return true;
}

Millis GatewayOutage::Answered(SteadyPoint now) {
  std::lock_guard<std::mutex> lock(mu_);
  away_ = probing_ = false;
  cause_.clear();
  ended_ = now;
  ended_pause_ = pause_;
  return std::chrono::duration_cast<Millis>(now - since_);
}

void GatewayOutage::StillAway(const std::string& cause, SteadyPoint now,
                              int32_t longest_pause_seconds, int32_t retry_after_seconds) {
  std::lock_guard<std::mutex> lock(mu_);
  probing_ = false;
  // With a limit of 10 s the pauses run 1, 2, 4, 8, 10, 10.
  pause_ = std::min(pause_ * 2, Longest(longest_pause_seconds));
  next_ = now + std::max<Millis>(pause_, std::chrono::seconds(retry_after_seconds));
  cause_ = cause;
}

bool GatewayOutage::Away() const {
  std::lock_guard<std::mutex> lock(mu_);
  return away_;
}

std::string GatewayOutage::Cause() const {
  std::lock_guard<std::mutex> lock(mu_);
  return cause_;
}

GatewayOutage& GatewayOutages::ForPipe(int32_t pipe_no) {
  std::lock_guard<std::mutex> lock(mu_);
  // Entries are never removed, so the returned reference lives as long as this object.
  std::unique_ptr<GatewayOutage>& outage = pipes_[pipe_no];
  if (!outage) outage = std::make_unique<GatewayOutage>();
  return *outage;
}

}  // namespace sptavrel
