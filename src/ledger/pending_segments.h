// Serials of messages with a segment that a journal of this process has sent (or may have sent)
// and not yet archived, with the journal that holds each. A worker never sends a message that
// another journal holds: its lease may have run out during an outage and passed it on, while the
// record that would keep it from being sent again is still on its way to the database.
// Thread-safe: the workers of a group share one.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace sptavrel {

class PendingSegments {
 public:
  void Add(int64_t serial, const void* owner);
  void Remove(int64_t serial, const void* owner);
  bool HeldByOther(int64_t serial, const void* owner) const;
  void Release(const void* owner);  // every serial of the owner

 private:
  mutable std::mutex mu_;
  std::unordered_multimap<int64_t, const void*> held_;  // guarded by mu_
};

}  // namespace sptavrel
