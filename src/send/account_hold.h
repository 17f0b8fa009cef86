// What the gateway account of one send worker allows it now.
//
// A Send answered "hold;<cause>" means the account cannot send for now (its balance is spent,
// it is suspended or rate limited), not that the message was refused: the worker stops taking
// rows, logs the hold once, asks the gateway again (GetInfo) every pause (FetchPauseSecond, at
// least 10 s) and goes on once the account shows a positive balance. Every balance the worker
// reads goes to the host's metrics and to the database (for `smshost stats`), and one under
// [Host] LowBalance to one error line per pipe and hour; while sending, the balance is read
// again every 10 minutes. After a hold that the first sign-in already found cleared, the sends
// are paced (send_pace.h).
//
// Every pause and cadence runs on the monotonic clock of `env`. Not thread-safe: it belongs to
// its worker's thread; what the pipe's workers share is in `Notices`, which is.
#pragma once

#include <sptavrel/host.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env/env.h"
#include "src/send/send_pace.h"
#include "src/send/send_state.h"

namespace sptavrel {

// What a worker learnt of its pipe's account, for `smshost stats`. The pipe's workers share the
// account: one that merely signs in with no balance says nothing of a hold another one met, and
// a positive balance means that the account can send again.
struct AccountState {
  enum class HoldChange { Unchanged, Held, Cleared };
  bool Checked = false;  // Balance was just read from GetInfo; false: only the hold changed
  std::string Balance;   // as GetInfo gave it ("" before the first sign-in)
  HoldChange Hold = HoldChange::Unchanged;
  std::string Cause;  // of the hold, with HoldChange::Held
};

inline constexpr int32_t kMinHoldPauseSeconds = 10;
inline constexpr std::chrono::minutes kBalanceCheckEvery{10};

// The balance of a GetInfo reply as a number ("300", "12.5"); nullopt for any other text.
std::optional<double> BalanceAmount(std::string_view balance);

class AccountHold {
 public:
  struct Context {
    int32_t PipeNo = 0;
    int32_t ThreadNo = 0;
    TServiceLog* Log = nullptr;
    TPipeMetrics* Metrics = nullptr;       // may be null
    LowBalanceNotices* Notices = nullptr;  // the pipe's workers share it; null: the hold's own
    int32_t LowBalance = 0;                // a balance under it is logged; 0: never
    // Stores the state for `smshost stats`; may throw (the first failure of a run is logged).
    std::function<void(const AccountState&)> Record;
  };
  // What the wait of a hold needs of its worker.
  struct WaitHooks {
    std::function<bool()> Stopped;
    std::function<int32_t()> PauseSeconds;  // FetchPauseSecond, read at every step
    // Called at every step: keeps the leases of the worker's rows; false ends the wait.
    std::function<bool()> KeepLeases;
    // GetInfo again; a sign-in that works reports its balance through SignedIn.
    std::function<void()> SignIn;
  };

  AccountHold(Context context, Env& env);

  // GetInfo answered with `balance`: metrics, record, the low-balance line; a positive balance
  // clears the hold (a held worker resumes). Starts the 10-minute cadence anew.
  void SignedIn(const std::string& balance);
  // Whether the balance is due to be read again; the cadence restarts when it is.
  bool TakeBalanceCheck();
  // A Send answered "hold;" with `cause`: logs the hold; the worker sends nothing more until
  // WaitOut returns.
  void Hold(const std::string& cause);
  bool Held() const { return held_; }
  // REQUIRES: Held(). Pauses, signs in again and repeats until the account resumes (true), or
  // until a stop is asked or KeepLeases fails (false).
  bool WaitOut(const WaitHooks& hooks);

  // Before a Send: waits for its turn under the pace (false: a stop was asked meanwhile).
  bool AwaitTurn(const std::function<bool()>& stopped);
  // After an accepted Send.
  void Accepted() { pace_.Sent(); }
  const SendPace& Pace() const { return pace_; }

 private:
  void Resume();
  void WarnIfLow(std::optional<double> amount, const std::string& balance);
  void Record(const AccountState& state);

  Context ctx_;
  Env& env_;
  LowBalanceNotices own_notices_;
  LowBalanceNotices* notices_;
  SendPace pace_;
  SteadyPoint last_check_;
  std::string balance_;
  bool held_ = false;
  std::string cause_;
  int32_t checks_while_held_ = 0;
  bool record_failed_ = false;
};

}  // namespace sptavrel
