#include "src/common/db_retry.h"

#include <algorithm>

#include "platform/db/db.h"
#include "src/common/untpub.h"

namespace sptavrel {
namespace {

constexpr Millis kFirstDelay{500};
constexpr Millis kLongestDelay{5000};
constexpr Millis kLogEvery{30000};

bool IsTransientState(const std::string& state) {
  return state == "57014" || state == "25006" || state == "40001" || state == "40P01" ||
         state == "55P03" || state == "57P01" || state == "57P02" || state == "57P03" ||
         state.starts_with("53") || state.starts_with("08");
}

bool Mentions(const std::exception& e, const char* text) {
  return std::string(e.what()).find(text) != std::string::npos;
}

}  // namespace

DbFailure ClassifyDbFailure(const std::exception& e) {
  const auto* db_error = dynamic_cast<const db::DbError*>(&e);
  const std::string state = db_error != nullptr ? db_error->SqlState() : std::string();
  if (state == "55P03" && Mentions(e, "is in use by another session"))
    return DbFailure::HolderInUse;
  if (state == "55000" && Mentions(e, "sptavrel.instance")) return DbFailure::NoSession;
  if (state == "SA001") return DbFailure::Duplicate;
  if (state == "P0002") return DbFailure::NotQueued;
  // A prepared statement out of date (db/ was loaded again): the layer prepares it anew at the
  // next attempt.
  const bool stale = db_error != nullptr && db::IsStalePrepared(*db_error);
  if (stale || IsTransientState(state) || TDBErrorType::IsConnectionLost(e.what()))
    return DbFailure::Transient;
  return DbFailure::Fatal;
}

std::string FailureKind(const std::exception& e) {
  const auto* db_error = dynamic_cast<const db::DbError*>(&e);
  if (TDBErrorType::IsConnectionLost(e.what())) return "lost connection";
  if (db_error != nullptr && !db_error->SqlState().empty()) return db_error->SqlState();
  return e.what();
}

Millis RetryPacer::NextDelay() {
  delay_ = delay_.count() == 0 ? kFirstDelay : std::min(delay_ * 2, kLongestDelay);
  return delay_;
}

bool RetryPacer::ShouldLog(const std::string& kind) {
  const SteadyPoint now = env_.SteadyNow();
  auto it = logged_.find(kind);
  if (it != logged_.end() && now - it->second < kLogEvery) return false;
  logged_[kind] = now;
  return true;
}

}  // namespace sptavrel
