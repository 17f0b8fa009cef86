/*
 * Tracks whether a worker's account may send and makes the worker wait while it may not. Hold sets
 * held_; WaitOut pauses and calls the SignIn hook, which has to come back through SignedIn, where
 * a positive balance calls Resume and so ends the loop. The pace hears of holds and accepted
 * Sends, and AwaitTurn makes a Send wait for it.
 */
#include "src/send/account_hold.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "platform/text/text.h"
#include "src/common/service_log.h"

namespace sptavrel {
namespace {

// The longest single sleep in both waits, so a stop is noticed soon even in a long pause.
constexpr Millis kStep{100};

std::chrono::seconds HoldPause(int32_t pause_seconds) {
  return std::chrono::seconds(std::max(pause_seconds, kMinHoldPauseSeconds));
}

}  // namespace

std::optional<double> BalanceAmount(std::string_view balance) {
  const std::string trimmed = text::Trim(balance);
  double amount = 0;
  const char* end = trimmed.data() + trimmed.size();
  auto [at, error] = std::from_chars(trimmed.data(), end, amount);
  // from_chars stops at the first character it cannot use, so "300 left" is caught by at != end.
  // It also accepts "inf" and "nan", hence isfinite.
  if (trimmed.empty() || error != std::errc() || at != end || !std::isfinite(amount))
    return std::nullopt;
  return amount;
}

// Members are initialized in the order of their declaration, so ctx_ must stay declared before
// notices_, which reads it.
AccountHold::AccountHold(Context context, Env& env)
    : ctx_(std::move(context)),
      env_(env),
      notices_(ctx_.Notices != nullptr ? ctx_.Notices : &own_notices_),
      pace_(env),
      last_check_(env.SteadyNow()) {}

void AccountHold::SignedIn(const std::string& balance) {
  last_check_ = env_.SteadyNow();
  balance_ = balance;
  const std::optional<double> amount = BalanceAmount(balance);
  const bool positive = amount && *amount > 0;
  if (ctx_.Metrics != nullptr) {
    // -1 stands for a negative or unreadable balance. A balance of 0.5 is stored as 0 and still
    // counts as positive.
    ctx_.Metrics->Balance.store(amount && *amount >= 0 ? static_cast<int64_t>(std::floor(*amount))
                                                       : -1);
    if (positive) ctx_.Metrics->Held.store(false);
    if (positive) ctx_.Metrics->HoldEnded(TPipeMetrics::Micros(env_.SteadyNow()));
  }
  // Counted before Resume, which reads the count to tell whether the first look cleared the hold.
  if (held_) ++checks_while_held_;
  if (held_ && positive) Resume();
  using Change = AccountState::HoldChange;
  Record({true, balance, positive ? Change::Cleared : Change::Unchanged, {}});
  WarnIfLow(amount, balance);
}

bool AccountHold::TakeBalanceCheck() {
  const SteadyPoint now = env_.SteadyNow();
  if (now - last_check_ < kBalanceCheckEvery) return false;
  // Restarts before the caller has asked the gateway, so a sign-in that then fails is not due
  // again for another full period.
  last_check_ = now;
  return true;
}

void AccountHold::Hold(const std::string& cause) {
  held_ = true;
  cause_ = cause;
  checks_while_held_ = 0;
  pace_.Held();
  if (ctx_.Metrics != nullptr) ctx_.Metrics->Held.store(true);
  if (ctx_.Metrics != nullptr) ctx_.Metrics->HoldBegan(TPipeMetrics::Micros(env_.SteadyNow()));
  LogError(ctx_.Log,
           Format("Tavrel短信通道%d短信发送线程%d账户暂停发送：%s", ctx_.PipeNo, ctx_.ThreadNo,
                  cause.c_str()),
           env_);
  Record({false, balance_, AccountState::HoldChange::Held, cause});
}

void AccountHold::Resume() {
  held_ = false;
  cause_.clear();
  // Cleared at the first look: the account was held for its rate, not for its money.
  if (checks_while_held_ == 1) pace_.Limit();
  LogInfo(ctx_.Log,
          Format("Tavrel短信通道%d短信发送线程%d resumes sending: the account's balance is %s",
                 ctx_.PipeNo, ctx_.ThreadNo, balance_.c_str()),
          env_);
}

bool AccountHold::WaitOut(const WaitHooks& hooks) {
  while (held_) {
    const SteadyPoint from = env_.SteadyNow();
    // PauseSeconds is read at each step, so a changed setting also applies to the pause already
    // running.
    while (env_.SteadyNow() - from < HoldPause(hooks.PauseSeconds())) {
      if (hooks.Stopped() || !hooks.KeepLeases()) return false;
      env_.SleepFor(kStep);
    }
    // A stop may have come during the last sleep; without this look the gateway would be asked
    // once more.
    if (hooks.Stopped()) return false;
    hooks.SignIn();
  }
  return true;
}

bool AccountHold::AwaitTurn(const std::function<bool()>& stopped) {
  for (;;) {
    const Millis wait = pace_.Wait();
    if (wait <= Millis(0)) {
      // The turn is taken only when the wait is over; a stop before that leaves it untaken.
      pace_.Turn();
      return true;
    }
    if (stopped()) return false;
    env_.SleepFor(std::min(wait, kStep));
  }
}

void AccountHold::WarnIfLow(std::optional<double> amount, const std::string& balance) {
  if (ctx_.LowBalance <= 0 || !amount || *amount >= ctx_.LowBalance) return;
  // Take comes last, so a balance that is not low does not use up the notice.
  if (!notices_->Take(ctx_.PipeNo, env_.SteadyNow())) return;
  LogError(ctx_.Log, Format("Tavrel通道%d账户余额不足：剩余%s条", ctx_.PipeNo, balance.c_str()),
           env_);
}

// The record only informs the operator: a database that cannot take it must not stop sending.
void AccountHold::Record(const AccountState& state) {
  if (!ctx_.Record) return;
  try {
    ctx_.Record(state);
    record_failed_ = false;
  } catch (const std::exception& e) {
    // Logs the first failure of a run; a success in between makes the next failure logged again.
    if (!record_failed_)
      LogError(ctx_.Log,
               Format("Tavrel通道%d短信发送线程%d cannot record the account's state for smshost "
                      "stats: %s",
                      ctx_.PipeNo, ctx_.ThreadNo, e.what()),
               env_);
    record_failed_ = true;
  }
}

}  // namespace sptavrel
