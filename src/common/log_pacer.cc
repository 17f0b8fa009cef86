#include "src/common/log_pacer.h"

namespace sptavrel {

bool LogPacer::ShouldLog(const std::string& kind) {
  const SteadyPoint now = env_.SteadyNow();
  auto it = logged_.find(kind);
  if (it != logged_.end() && now - it->second < kEvery) return false;
  logged_[kind] = now;
  return true;
}

}  // namespace sptavrel
