// A send worker whose account the gateway holds: the held segment is recorded as not sent, the
// worker waits until the account may send again, keeping its rows leased meanwhile, and then
// fetches them again, the held message first. Also the worker's reading of the balance while
// it sends, and the account's row for `smshost stats`.
#include <stdexcept>

#include "platform/text/text.h"
#include "src/contracts/gateway.h"
#include "src/send/send_thread.h"

namespace sptavrel {

// The gateway sent nothing: the journal records the reply as held and the segment as done,
// without an archive record, so that no replay archives it or takes it for a call in doubt.
// The message stays queued with the segments archived before this one.
TSendThread::RowEnd TSendThread::HoldSegment(const SubmissionBegin& begin,
                                             const SubmissionReply& reply) {
  try {
    journal_->Reply(reply);
    journal_->Done(begin.Key);
  } catch (const journal::JournalError& e) {
    JournalFailed(e);
    throw;
  }
  state_->Pending.Remove(begin.Key.Serial, this);
  // The records of the segments sent before are committed before the hold writes the account's
  // state and its wait uses the connection.
  const RowEnd end = Ended(RowEnd::Hold);
  account_hold_->Hold(SendCause(reply.Reply));
  return end;
}

bool TSendThread::WaitOutHold() {
  AccountHold::WaitHooks hooks;
  hooks.Stopped = [this] { return Terminated(); };
  hooks.PauseSeconds = [this] { return PipeSettings->FetchPauseSecond.load(); };
  hooks.KeepLeases = [this] { return fence_->Safe(env_.SteadyNow()) || RenewLeases(); };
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
    fence_->Confirmed(asked);
    return true;
  } catch (const std::exception& e) {
    fence_->Forget();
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
