// One segment's way through the worker: the journal learns of the call before it is made and of
// its reply right after, the archive record follows, and only then is the segment done. A reply
// that holds the account ends the segment's way at once (worker_hold.cc).
#include <stdexcept>

#include "src/common/service_log.h"
#include "src/contracts/gateway.h"
#include "src/send/journal_replay.h"
#include "src/send/send_thread.h"
#include "src/status/status_wakeup.h"

namespace sptavrel {
namespace {

// Ends the worker's run: its journal cannot be trusted with what it would send next.
struct JournalBroken : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace

// The archive records of the segments sent within a short span are committed together, while the
// gateway already answers the next ones: the journal holds their replies meanwhile, so a crash
// in between loses none. A window due is committed before the next call, which keeps every
// record within the lease fence's margin.
TSendThread::RowEnd TSendThread::SendSegment(const Account& account, const SubmissionBegin& begin) {
  if (Terminated()) return Ended(RowEnd::Stop);
  if (archiver_->Due()) {
    if (const RowEnd end = FinishArchive(); end != RowEnd::Next) return end;
  }
  if (!account_hold_->AwaitTurn([this] { return Terminated(); })) return Ended(RowEnd::Stop);
  if (!fence_->Safe(env_.SteadyNow())) {
    Info("Tavrel通道%d短信发送线程%d %s",
         "the lease of its rows may run out before another segment is sent and archived; it "
         "fetches them again first");
    return Ended(RowEnd::Refetch);
  }
  state_->Pending.Add(begin.Key.Serial, this);
  try {
    journal_->Begin(begin);
  } catch (const journal::JournalError& e) {
    JournalFailed(e);
    state_->Pending.Remove(begin.Key.Serial, this);
    FinishArchive();
    throw JournalBroken(e.what());
  }
  const SubmissionReply reply = CallGateway(account, begin);
  if (reply.Held) return HoldSegment(begin, reply);
  bool journal_ok = true;
  try {
    journal_->Reply(reply);
  } catch (const journal::JournalError& e) {
    // The segment is sent: its record goes to the archive all the same, then the worker ends.
    JournalFailed(e);
    journal_ok = false;
  }
  archiver_->Start(ArchivedFrom(begin, reply));
  archiving_.push_back(begin.Key);
  if (!journal_ok) {
    FinishArchive();
    throw JournalBroken("journal");
  }
  return RowEnd::Next;
}

// Every record of the window is settled before a failed one ends the run.
TSendThread::RowEnd TSendThread::FinishArchive() {
  if (archiving_.empty()) return RowEnd::Next;
  std::vector<SubmissionKey> keys;
  keys.swap(archiving_);
  const std::vector<ArchiveOutcome> outcomes = archiver_->Commit([this] { journal_->Sync(); });
  NotifyStatusWaiting();
  if (archiver_->Reconnected()) {
    reconnected_ = true;
    fence_->Forget();
  }
  RowEnd end = RowEnd::Next;
  std::optional<SubmissionKey> failed;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (outcomes[i] == ArchiveOutcome::Failed) {
      if (!failed) failed = keys[i];
    } else if (Settle(outcomes[i], keys[i]) == RowEnd::Stop) {
      end = RowEnd::Stop;
    }
  }
  if (failed) Settle(ArchiveOutcome::Failed, *failed);  // throws
  return end == RowEnd::Next && reconnected_ ? RowEnd::Refetch : end;
}

void TSendThread::JournalFailed(const std::exception& e) {
  Error("Tavrel通道%d短信发送线程%d cannot write its journal, so it sends nothing more: %s",
        e.what());
}

TSendThread::RowEnd TSendThread::Ended(RowEnd end) {
  const RowEnd archived = FinishArchive();
  return archived == RowEnd::Stop ? RowEnd::Stop : end;
}

SubmissionReply TSendThread::CallGateway(const Account& account, const SubmissionBegin& begin) {
  const SteadyPoint started = env_.SteadyNow();
  const SubmissionReply reply =
      SubmitSegment(PipeSettings->DownWebAddresss.get(), account.No, account.Ref, begin);
  if (reply.CallFailed)
    Detail("Tavrel通道%d短信发送线程%d发送短信失败，webservice返回的消息是：%s", reply.Reply);
  else
    Detail("Tavrel通道%d短信发送线程%d发送短信成功，webservice返回的消息是：%s", reply.Reply);
  if (metrics_ != nullptr)
    metrics_->AddLatency(
        std::chrono::duration_cast<std::chrono::microseconds>(env_.SteadyNow() - started).count());
  if (reply.Held) return reply;  // nothing was sent, nothing refused: the account is held
  if (reply.Accepted) {
    sent_count_.fetch_add(1);
    if (metrics_ != nullptr) metrics_->Accepted.fetch_add(1);
    account_hold_->Accepted();
  } else {
    if (metrics_ != nullptr) metrics_->Rejected.fetch_add(1);
    LogError(log_,
             Format("Tavrel通道%d短信发送线程%d发送短信到%s失败，原因：%s。", PipeNo, ThreadNo,
                    begin.Mobile.c_str(), reply.Reply.c_str()),
             env_);
  }
  return reply;
}

std::optional<SubmissionReply> TSendThread::Resend(const Account& account,
                                                   const SubmissionBegin& begin) {
  return CallGateway(account, begin);
}

TSendThread::RowEnd TSendThread::Settle(ArchiveOutcome outcome, const SubmissionKey& key) {
  try {
    switch (outcome) {
      case ArchiveOutcome::Archived:
      case ArchiveOutcome::Duplicate:
        journal_->Done(key);
        state_->Pending.Remove(key.Serial, this);
        return RowEnd::Next;
      case ArchiveOutcome::Stopped:
        // The reply must outlive this process: the next start archives it from the journal.
        journal_->Sync();
        Info("Tavrel通道%d短信发送线程%d %s",
             "segment " + std::to_string(key.Order) + " of message " + std::to_string(key.Serial) +
                 " stays in the journal; the next run archives it");
        return RowEnd::Stop;
      case ArchiveOutcome::Failed:
        journal_->Sync();
        throw std::runtime_error("archive failed");
    }
  } catch (const journal::JournalError& e) {
    JournalFailed(e);
    throw JournalBroken(e.what());
  }
  return RowEnd::Stop;
}

}  // namespace sptavrel
