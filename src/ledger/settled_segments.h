// The segments a journal settled lately, kept after their done records so that the archive can be
// checked for them after a reconnection (reconcile.h): a failover to a standby that never got the
// last commits of the primary loses their archive rows, and their queue rows come back as if
// never sent. A segment is kept for a span after it was settled (ReconcileMinutes) and never more
// than a bound of them, the oldest going first; what is kept is mirrored into the process's
// pending set, so that no other worker of the process sends such a segment meanwhile.
//
// Not thread-safe: it belongs to its journal's worker.
#pragma once

#include <sptavrel/host.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_map>
#include <vector>

#include "platform/env/env.h"
#include "src/ledger/submission_record.h"

namespace sptavrel {

class SettledSegments {
 public:
  static constexpr Millis kDefaultSpan{10 * 60 * 1000};
  // At a worker's full rate (some 1,200 segments a second against a gateway that answers at
  // once) about 40 seconds; at 80 a second the whole ten minutes. Some 125 bytes of memory each
  // (here and in the process's pending set), and what its records take in the file (some 300
  // bytes).
  static constexpr size_t kDefaultBound = 50000;

  // Told of each segment kept (true) and each one forgotten (false).
  using Observer = std::function<void(const SubmissionKey&, bool kept)>;

  explicit SettledSegments(Millis span = kDefaultSpan, size_t bound = kDefaultBound)
      : span_(span), bound_(bound) {}
  void SetObserver(Observer observer) { observer_ = std::move(observer); }
  void SetSpan(Millis span) { span_ = span; }
  Millis Span() const { return span_; }

  // A segment settled at `micros` (wall clock, since the epoch). Settled again, it is kept from
  // the later time.
  void Add(const SubmissionKey& key, int64_t micros);
  // Forgets the segments settled more than the span before `now_micros`, and the oldest beyond
  // the bound. Returns how many went early, for the bound.
  size_t Expire(int64_t now_micros);
  // Forgets them all (the journal's records of them are gone).
  void Clear();
  // Forgets one.
  void Forget(const SubmissionKey& key);

  size_t Size() const { return latest_.size(); }
  bool Empty() const { return latest_.empty(); }
  // The kept segments, oldest first.
  std::vector<SubmissionKey> Keys() const;

 private:
  struct Kept {
    SubmissionKey Key;
    int64_t Micros;
  };
  struct KeyHash {
    size_t operator()(const SubmissionKey& k) const {
      return std::hash<int64_t>()(k.Serial) * 31 + std::hash<int32_t>()(k.Order);
    }
  };

  Millis span_;
  size_t bound_;
  // In the order they were added; an entry of a segment added again later is stale.
  std::deque<Kept> order_;
  std::unordered_map<SubmissionKey, int64_t, KeyHash> latest_;  // each kept segment's time
  Observer observer_;
};

// The host's ReconcileMinutes as a span, within 0 to a day; the default without a host.
Millis ReconcileSpan(const THostContext* host);

}  // namespace sptavrel
