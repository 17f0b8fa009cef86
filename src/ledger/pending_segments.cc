#include "src/ledger/pending_segments.h"

namespace sptavrel {

void PendingSegments::Add(int64_t serial, const void* owner) {
  std::lock_guard<std::mutex> lock(mu_);
  held_.emplace(serial, owner);
}

void PendingSegments::Remove(int64_t serial, const void* owner) {
  std::lock_guard<std::mutex> lock(mu_);
  auto [first, last] = held_.equal_range(serial);
  for (auto it = first; it != last; ++it) {
    if (it->second == owner) {
      held_.erase(it);
      return;
    }
  }
}

bool PendingSegments::HeldByOther(int64_t serial, const void* owner) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto [first, last] = held_.equal_range(serial);
  for (auto it = first; it != last; ++it)
    if (it->second != owner) return true;
  return false;
}

void PendingSegments::Release(const void* owner) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = held_.begin(); it != held_.end();)
    it = it->second == owner ? held_.erase(it) : ++it;
}

}  // namespace sptavrel
