/*
 * Two multimaps behind one mutex record which owner has a message pending and which settled orders
 * it keeps. Owners are compared as pointers and never dereferenced. Each removal takes out a
 * single matching entry, so removals must pair with additions, while the two release methods each
 * sweep one map and leave the other alone.
 */
#include "src/ledger/pending_segments.h"

namespace sptavrel {

void PendingSegments::Add(int64_t serial, const void* owner) {
  std::lock_guard<std::mutex> lock(mu_);
  // A multimap takes duplicates: an owner that adds a serial twice still holds it after one
  // Remove.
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

bool PendingSegments::HeldByOther(const SubmissionKey& key, const void* owner) const {
  // Each half takes mu_ by itself, because a std::mutex cannot be locked twice by one thread; the
  // two answers are therefore not one snapshot.
  return HeldByOther(key.Serial, owner) || SettledAtOrAfter(key, owner, false);
}

bool PendingSegments::SettledHere(const SubmissionKey& key, const void* owner) const {
  return SettledAtOrAfter(key, owner, true);
}

bool PendingSegments::SettledAtOrAfter(const SubmissionKey& key, const void* owner,
                                       bool mine) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto [first, last] = settled_.equal_range(key.Serial);
  // With (A, 3) kept, a key of order 2 is settled here for A and held by another for B, since 3 >=
  // 2; a key of order 4 is neither.
  for (auto it = first; it != last; ++it)
    if ((it->second.first == owner) == mine && it->second.second >= key.Order) return true;
  return false;
}

void PendingSegments::AddSettled(const SubmissionKey& key, const void* owner) {
  std::lock_guard<std::mutex> lock(mu_);
  settled_.emplace(key.Serial, std::make_pair(owner, key.Order));
}

void PendingSegments::RemoveSettled(const SubmissionKey& key, const void* owner) {
  std::lock_guard<std::mutex> lock(mu_);
  auto [first, last] = settled_.equal_range(key.Serial);
  for (auto it = first; it != last; ++it) {
    if (it->second.first == owner && it->second.second == key.Order) {
      settled_.erase(it);
      return;
    }
  }
}

void PendingSegments::Release(const void* owner) {
  std::lock_guard<std::mutex> lock(mu_);
  // The map is keyed by serial, so finding an owner's entries takes a full walk; erase returns the
  // next iterator, which replaces the one it invalidated.
  for (auto it = held_.begin(); it != held_.end();)
    it = it->second == owner ? held_.erase(it) : ++it;
}

void PendingSegments::ReleaseSettled(const void* owner) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = settled_.begin(); it != settled_.end();)
    it = it->second.first == owner ? settled_.erase(it) : ++it;
}

}  // namespace sptavrel
