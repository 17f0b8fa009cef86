// Serials of messages with a segment that a journal of this process has sent (or may have sent)
// and not yet archived, with the journal that holds each. A worker never sends a message that
// another journal holds: its lease may have run out during an outage and passed it on, while the
// record that would keep it from being sent again is still on its way to the database.
//
// Also the segments each journal settled lately and keeps (settled_segments.h): should the
// archive have lost one (a failover to a standby that never got it), its queue row comes back
// from an order before it, and no worker of the process sends it before that journal archived it
// again.
//
// Thread-safe: the workers of a group share one.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "src/ledger/submission_record.h"

namespace sptavrel {

class PendingSegments {
 public:
  void Add(int64_t serial, const void* owner);
  void Remove(int64_t serial, const void* owner);
  bool HeldByOther(int64_t serial, const void* owner) const;
  // HeldByOther, or another journal keeps a settled segment of the message at `key.Order` or
  // after it: one the archive lacks, since the message is to be sent from `key.Order` on.
  bool HeldByOther(const SubmissionKey& key, const void* owner) const;
  // The owner's journal keeps a settled segment of the message at `key.Order` or after it.
  bool SettledHere(const SubmissionKey& key, const void* owner) const;
  void AddSettled(const SubmissionKey& key, const void* owner);
  void RemoveSettled(const SubmissionKey& key, const void* owner);
  void Release(const void* owner);         // every pending serial of the owner
  void ReleaseSettled(const void* owner);  // every settled segment of the owner

 private:
  bool SettledAtOrAfter(const SubmissionKey& key, const void* owner, bool mine) const;

  mutable std::mutex mu_;
  std::unordered_multimap<int64_t, const void*> held_;  // guarded by mu_
  // serial -> (owner, order), guarded by mu_
  std::unordered_multimap<int64_t, std::pair<const void*, int32_t>> settled_;
};

}  // namespace sptavrel
