// The one rule for database errors: which ones a worker takes the reconnect-and-retry path for,
// which end it, and how fast attempts that keep failing are made and logged.
#pragma once

#include <exception>
#include <map>
#include <string>

#include "platform/env/env.h"

namespace sptavrel {

enum class DbFailure {
  Transient,    // a lost connection, a cancelled or read-only statement, a busy server: retry
  HolderInUse,  // another live session holds the worker's holder
  NoSession,    // the session lost its settings (a pooler in transaction mode)
  Duplicate,    // the segment is archived already with another reference
  NotQueued,    // the message is no longer queued and the segment was never archived
  Fatal,        // the contract itself fails (a missing procedure or column), or anything else
};

DbFailure ClassifyDbFailure(const std::exception& e);
// What two failures share when they are the same kind, for log lines: the SQLSTATE, or the text
// of an error that has none.
std::string FailureKind(const std::exception& e);

// Pacing of attempts made again after transient failures: 0.5 s, doubling to 5 s; and of their
// log lines: the first of each kind, then at most one per kind per 30 s, so an outage costs a
// handful of lines, not one per attempt or per row. Not thread-safe; one per worker.
class RetryPacer {
 public:
  explicit RetryPacer(Env& env) : env_(env) {}
  // The pause before the next attempt.
  Millis NextDelay();
  // Whether a failure of `kind` is to be logged now.
  bool ShouldLog(const std::string& kind);
  // After a success: the next failure waits 0.5 s again (its log lines stay paced).
  void Succeeded() { delay_ = Millis(0); }

 private:
  Env& env_;
  Millis delay_{0};
  std::map<std::string, SteadyPoint> logged_;
};

}  // namespace sptavrel
