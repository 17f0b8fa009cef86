/*
 * Keeps the latest time of each key in latest_ and the additions in sequence in order_. Adding a
 * key again or forgetting it leaves its old queue entry behind, which Expire and Keys recognise as
 * stale because its time no longer matches latest_. The observer is told when a key enters or
 * leaves latest_, not when its time changes.
 */
#include "src/ledger/settled_segments.h"

#include <algorithm>

namespace sptavrel {

Millis ReconcileSpan(const THostContext* host) {
  if (host == nullptr) return SettledSegments::kDefaultSpan;
  // A setting of 2000 minutes becomes 1440, and -5 becomes 0.
  return std::chrono::minutes(std::clamp(host->ReconcileMinutes, 0, 24 * 60));
}

void SettledSegments::Add(const SubmissionKey& key, int64_t micros) {
  auto [it, fresh] = latest_.try_emplace(key, micros);
  if (!fresh) {
    // The queue already has an entry with this time; a second would count as live too, and Keys
    // would list the key twice.
    if (it->second == micros) return;
    it->second = micros;
  } else if (observer_) {
    observer_(key, true);
  }
  order_.push_back({key, micros});
}

size_t SettledSegments::Expire(int64_t now_micros) {
  const int64_t oldest =
      now_micros - std::chrono::duration_cast<std::chrono::microseconds>(span_).count();
  size_t early = 0;
  while (!order_.empty()) {
    const Kept& front = order_.front();
    auto it = latest_.find(front.Key);
    const bool stale = it == latest_.end() || it->second != front.Micros;
    if (!stale) {
      // With a bound of 2 and three keys within the span, the first goes and counts as early, then
      // the loop stops at the second.
      if (front.Micros > oldest && latest_.size() <= bound_) break;
      if (front.Micros > oldest) ++early;
      latest_.erase(it);
      // The observer gets a reference into the queue, so the entry is popped only afterwards.
      if (observer_) observer_(front.Key, false);
    }
    order_.pop_front();
  }
  return early;
}

void SettledSegments::Clear() {
  if (observer_)
    for (const auto& [key, micros] : latest_) observer_(key, false);
  latest_.clear();
  order_.clear();
}

void SettledSegments::Forget(const SubmissionKey& key) {
  if (latest_.erase(key) > 0 && observer_) observer_(key, false);
}

std::vector<SubmissionKey> SettledSegments::Keys() const {
  std::vector<SubmissionKey> keys;
  keys.reserve(latest_.size());
  for (const Kept& k : order_) {
    auto it = latest_.find(k.Key);
    if (it != latest_.end() && it->second == k.Micros) keys.push_back(k.Key);
  }
  return keys;
}

}  // namespace sptavrel
