// How often a failure that repeats is written to the log: the first of each kind, then at most
// one per kind per 30 s, so a row that fails at every pass costs a handful of lines, not one per
// pass. Not thread-safe; one per worker.
#pragma once

#include <map>
#include <string>

#include "platform/env/env.h"

namespace sptavrel {

class LogPacer {
 public:
  static constexpr Millis kEvery{30000};

  explicit LogPacer(Env& env) : env_(env) {}
  // Whether a failure of `kind` is to be logged now; if so, it is noted.
  bool ShouldLog(const std::string& kind);

 private:
  Env& env_;
  std::map<std::string, SteadyPoint> logged_;
};

}  // namespace sptavrel
