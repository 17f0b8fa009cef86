#include "src/common/db_reconnect.h"

#include <algorithm>
#include <cstdio>

#include "src/common/db_retry.h"
#include "src/common/service_log.h"
#include "src/common/worker_session.h"

namespace sptavrel {
namespace {

std::string Seconds(Millis span) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(span.count()) / 1000.0);
  return text;
}

}  // namespace

DbReconnector::DbReconnector(Context context, Env& env) : ctx_(std::move(context)), env_(env) {}

bool DbReconnector::Recover(const std::exception& e,
                            const std::function<void(const std::string&)>& tell) {
  const std::string kind = FailureKind(e);
  if (!away_since_) {
    away_since_ = env_.SteadyNow();
    if (ctx_.Away) ctx_.Away(true);
  }
  if (kind != told_kind_) {
    told_kind_ = kind;
    tell(e.what());
  }
  if (StopAsked()) return false;
  Reopen();
  pause_ = pause_.count() == 0 ? kFirstPause : std::min(pause_ * 2, kLongestPause);
  return SleepUnless(env_, pause_, [this] { return StopAsked(); });
}

void DbReconnector::Answered() {
  pause_ = Millis(0);
  if (!away_since_) return;
  const Millis away = std::chrono::duration_cast<Millis>(env_.SteadyNow() - *away_since_);
  away_since_.reset();
  told_kind_.clear();
  if (ctx_.Away) ctx_.Away(false);
  LogInfo(ctx_.Log, ctx_.BackLine + " (the database was away for " + Seconds(away) + " s)", env_);
}

// A failure to reopen is the next attempt's failure: the caller's statement meets it again and
// comes back here.
void DbReconnector::Reopen() {
  if (ctx_.Reconnections != nullptr) ctx_.Reconnections->fetch_add(1);
  try {
    Retarget(*ctx_.Connection, ctx_.ConnectionString());
    ctx_.Connection->Open();
  } catch (const std::exception&) {
  }
}

}  // namespace sptavrel
