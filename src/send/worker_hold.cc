// A send worker whose account the gateway holds (its ledger has recorded the held segment as not
// sent): the worker waits until the account may send again, keeping its rows leased meanwhile,
// and then fetches them again, the held message first. Also the worker's reading of the balance
// while it sends, and the account's row for `smshost stats`.
#include <stdexcept>

#include "platform/text/text.h"
#include "src/send/send_thread.h"

namespace sptavrel {

bool TSendThread::WaitOutHold() {
  AccountHold::WaitHooks hooks;
  hooks.Stopped = [this] { return Terminated() || !ledger_->FilesIntact(); };
  hooks.PauseSeconds = [this] { return PipeSettings->FetchPauseSecond.load(); };
  hooks.KeepLeases = [this] { return ledger_->LeaseSafe() || RenewLeases(); };
  hooks.SignIn = [this] { SignIn(); };
  return account_hold_->WaitOut(hooks);
}

// A fetch renews the lease of every row the holder has; the rows it hands are not sent now, they
// come back with the fetch that follows the hold. False when the fetch's error ends the worker.
bool TSendThread::RenewLeases() {
  const SteadyPoint asked = env_.SteadyNow();
  try {
    Fetch();
    FetchProc->Close();
    ledger_->LeaseConfirmed(asked);
    return true;
  } catch (const std::exception& e) {
    ledger_->LeaseUnknown();
    return HandleFetchError(e);
  }
}

// Runs only before a fetch: should the call reopen a lost connection, the fetch that follows
// takes the holder's lock and confirms the leases again.
void TSendThread::CheckBalanceIfDue() {
  if (account_hold_->TakeBalanceCheck()) SignIn();
}

void TSendThread::RecordAccount(const AccountState& state) {
  db::StoredProc proc(Connection.get(), "pkg_sms_send.setPipeAccount");
  proc.CreateParameter("p_childpipe", db::DataType::String, 10, std::to_string(PipeNo));
  proc.CreateParameter("p_checked", db::DataType::String, 1, state.Checked ? "1" : "0");
  proc.CreateParameter("p_balance", db::DataType::String, 50, text::CutToChars(state.Balance, 50));
  using Change = AccountState::HoldChange;
  const char* held = state.Hold == Change::Held ? "1" : state.Hold == Change::Cleared ? "0" : "";
  proc.CreateParameter("p_held", db::DataType::String, 1, held);
  proc.CreateParameter("p_cause", db::DataType::String, 200, text::CutToChars(state.Cause, 200));
  proc.ExecProc();
}

}  // namespace sptavrel
