#include "src/ledger/ledger.h"

#include <stdexcept>

#include "platform/text/text.h"
#include "src/common/service_log.h"
#include "src/contracts/gateway_replies.h"
#include "src/contracts/send_outcome.h"

namespace sptavrel {

SegmentLedger::SegmentLedger(LedgerSettings settings, LedgerContext context, Env& env)
    : settings_(std::move(settings)),
      ctx_(context),
      env_(env),
      journal_(env, settings_.JournalPath),
      replies_(ctx_.Log, env),
      archiver_({ctx_.Connection, ctx_.Reconnector, settings_.PipeNo, settings_.WorkerNo, ctx_.Log,
                 ctx_.Stop, ctx_.Metrics, settings_.ArchiveWindow},
                env),
      fence_(settings_.Lease, settings_.GatewayBound, settings_.ArchiveWindow),
      watch_(env, ctx_.State) {
  for (int64_t serial : PendingSerials()) ctx_.Pending->Add(serial, this);
  SettledSegments& settled = journal_.Settled();
  settled.SetSpan(settings_.Reconcile);
  for (const SubmissionKey& key : settled.Keys()) ctx_.Pending->AddSettled(key, this);
  settled.SetObserver([this](const SubmissionKey& key, bool kept) {
    kept ? ctx_.Pending->AddSettled(key, this) : ctx_.Pending->RemoveSettled(key, this);
  });
}

SegmentLedger::~SegmentLedger() {
  journal_.Settled().SetObserver(nullptr);
  ctx_.Pending->Release(this);
  ctx_.Pending->ReleaseSettled(this);
}

std::vector<int64_t> SegmentLedger::PendingSerials() const {
  std::vector<int64_t> serials;
  for (const PendingSubmission& p : journal_.Pending()) serials.push_back(p.Begin.Key.Serial);
  return serials;
}

void SegmentLedger::LeaseConfirmed(SteadyPoint asked) {
  fence_.Confirmed(asked);
  reconnected_ = false;
}

Submitted SegmentLedger::Submit(const SubmissionBegin& segment, Gateway& gateway,
                                const Account& account) {
  const SubmissionKey& key = segment.Key;
  if (const Step before = BeforeCall(key); before != Step::Next) return {before, {}};
  states_[key] = SegmentState::Leased;
  ctx_.Pending->Add(key.Serial, this);
  try {
    journal_.Begin(segment);
  } catch (const journal::JournalError& e) {
    ctx_.Pending->Remove(key.Serial, this);
    states_.erase(key);
    Broken(e);
  }
  Move(key, SegmentEvent::Begun);
  const Outcome result = Judged(segment, gateway, account, Call(segment, gateway, account));
  if (result.Held()) return {Unsent(segment, result, SegmentEvent::HeldBack, Step::Held), result};
  if (result.Unavailable())
    return {Unsent(segment, result, SegmentEvent::Undelivered, Step::Unavailable), result};
  Answered(segment, result);
  return {Step::Next, result};
}

// A gateway that chokes on one segment must not hold its pipe for ever: its third HTTP 500
// (each after the pipe waited for the gateway and found it answering) is a refusal. A call that
// got no answer may have reached a phone: archived as unknown, unless the operator chose to send
// such a segment once more.
Outcome SegmentLedger::Judged(const SubmissionBegin& segment, Gateway& gateway,
                              const Account& account, Outcome result) {
  if (result.Unavailable() && result.HttpStatus == 500 && ++http500_[segment.Key] >= 3) {
    http500_.erase(segment.Key);
    result.What = Outcome::Kind::Rejected;
    result.Cause = kThreeHttp500;
    if (ctx_.Metrics != nullptr) ctx_.Metrics->AddRejected(TRejectCause::HttpStatus);
    Error("Tavrel通道%d短信发送线程%d %s", "segment " + std::to_string(segment.Key.Order) +
                                               " of message " + std::to_string(segment.Key.Serial) +
                                               ": " + kThreeHttp500 + "; archived as rejected");
    return result;
  }
  if (!result.Unavailable()) http500_.erase(segment.Key);
  if (result.Unknown() && settings_.InDoubtResend && !segment.Resend)
    result = ResendInDoubt(segment, gateway, account, result);
  if (result.Unknown() && ctx_.Metrics != nullptr) ctx_.Metrics->InDoubt.fetch_add(1);
  return result;
}

// Recorded in the journal before it is made, so that it is made at most once.
Outcome SegmentLedger::ResendInDoubt(const SubmissionBegin& segment, Gateway& gateway,
                                     const Account& account, const Outcome& first) {
  SubmissionBegin again = segment;
  again.Resend = true;
  try {
    journal_.Begin(again);
  } catch (const journal::JournalError& e) {
    Broken(e);
  }
  Move(segment.Key, SegmentEvent::Resent);
  Error("Tavrel通道%d短信发送线程%d %s", "segment " + std::to_string(segment.Key.Order) +
                                             " of message " + std::to_string(segment.Key.Serial) +
                                             ": " + first.Cause + "; sent once more");
  const Outcome second = Call(again, gateway, account);
  // Held, unavailable or unknown again: nothing more is known of the first call.
  return second.Accepted() || second.What == Outcome::Kind::Rejected ? second : first;
}

// What must hold before a call: no stop asked, the due window committed, no other journal of the
// process holding the message, the account's turn, and the leases safely this worker's for the
// longest call, measured once the turn came.
Step SegmentLedger::BeforeCall(const SubmissionKey& key) {
  if (broken_) throw JournalBroken("the journal of " + journal_.Path() + " failed earlier");
  if ((ctx_.Stop != nullptr && ctx_.Stop->load()) || !FilesIntact()) {
    const Step end = Commit();
    return end == Step::Stop ? end : Step::Stop;
  }
  if (archiver_.Due()) {
    // A span of 0 asks for every record to be in before the next segment goes out.
    const bool wait = settings_.ArchiveWindow.count() == 0;
    if (const Step end = CommitWindows(wait); end != Step::Next) return end;
  }
  if (ctx_.Pending->HeldByOther(key, this)) {
    Detail("Tavrel通道%d短信发送线程%d message %s waits for another worker's archive record",
           std::to_string(key.Serial));
    return Step::Skip;
  }
  if (ctx_.Pending->SettledHere(key, this)) {
    // The archive lost what this journal settled and the fetch handed it back: the next fetch
    // archives it again first.
    reconcile_due_ = true;
    const Step end = Commit();
    return end == Step::Stop ? end : Step::Refetch;
  }
  if (ctx_.AwaitTurn) {
    // A pause of the pace must not hold the last outcome back from the file.
    std::optional<journal::JournalError> unwritten;
    const bool turn = ctx_.AwaitTurn([&] {
      if (!unwritten) unwritten = WriteKept();
    });
    if (unwritten) Broken(*unwritten);
    if (!turn) {
      const Step end = Commit();
      return end == Step::Stop ? end : Step::Stop;
    }
  }
  if (!fence_.Safe(env_.SteadyNow())) {
    Info("Tavrel通道%d短信发送线程%d %s",
         "the lease of its rows may run out before another segment is sent and archived; it "
         "fetches them again first");
    const Step end = Commit();
    return end == Step::Stop ? end : Step::Refetch;
  }
  return Step::Next;
}

Outcome SegmentLedger::Call(const SubmissionBegin& segment, Gateway& gateway,
                            const Account& account) {
  const SteadyPoint started = env_.SteadyNow();
  Outcome result = gateway.Submit(account, segment.Mobile, segment.Content);
  const char* line = result.NoReply
                         ? "Tavrel通道%d短信发送线程%d发送短信失败，webservice返回的消息是：%s"
                         : "Tavrel通道%d短信发送线程%d发送短信成功，webservice返回的消息是：%s";
  replies_.Detail(Format(line, settings_.PipeNo, settings_.WorkerNo, result.Reply.c_str()));
  if (ctx_.Metrics != nullptr)
    ctx_.Metrics->AddLatency(
        std::chrono::duration_cast<std::chrono::microseconds>(env_.SteadyNow() - started).count());
  if (result.Held()) {  // nothing was sent, nothing refused: the account is held
    if (ctx_.Metrics != nullptr) ctx_.Metrics->HeldSends.fetch_add(1);
    return result;
  }
  if (result.Unavailable()) {  // nothing delivered: the pipe waits for its gateway (one line)
    if (ctx_.Metrics != nullptr) ctx_.Metrics->Unavailable.fetch_add(1);
    return result;
  }
  if (result.Accepted()) {
    if (ctx_.Metrics != nullptr) {
      ctx_.Metrics->Accepted.fetch_add(1);
      ctx_.Metrics->LastAcceptedUnixMicros.store(TPipeMetrics::Micros(env_.Now()));
    }
  } else {
    if (ctx_.Metrics != nullptr) ctx_.Metrics->AddRejected(RejectCauseOf(result));
    LogError(ctx_.Log,
             Format("Tavrel通道%d短信发送线程%d发送短信到%s失败，原因：%s。", settings_.PipeNo,
                    settings_.WorkerNo, segment.Mobile.c_str(), result.Reply.c_str()),
             env_);
  }
  return result;
}

// The segment is with the gateway: its record goes to the archive window even when the journal
// cannot take its outcome, and then the worker ends.
void SegmentLedger::Answered(const SubmissionBegin& segment, const Outcome& result) {
  std::optional<journal::JournalError> broken;
  try {
    journal_.StageReply({segment.Key, result});
  } catch (const journal::JournalError& e) {
    broken = e;
  }
  Move(segment.Key, SegmentEvent::Answered);
  archiver_.Start(ArchivedFrom(segment, result));
  window_.push_back({segment.Key, segment.Mobile, result.Reference, result.Cause});
  if (broken) Broken(*broken);
}

// The gateway sent nothing (it held the account, or could not take the segment): the journal
// records the outcome and the segment as done, without an archive record, so that no replay
// archives it or takes it for a call in doubt. The message stays queued with the segments
// archived before this one, which are committed before the worker's wait uses the connection.
Step SegmentLedger::Unsent(const SubmissionBegin& segment, const Outcome& result,
                           SegmentEvent event, Step then) {
  try {
    // Written now: the worker waits next, and must not leave a call in doubt meanwhile.
    journal_.StageReply({segment.Key, result});
    journal_.Done(segment.Key);
  } catch (const journal::JournalError& e) {
    Broken(e);
  }
  Move(segment.Key, event);
  states_.erase(segment.Key);
  ctx_.Pending->Remove(segment.Key.Serial, this);
  return Commit() == Step::Stop ? Step::Stop : then;
}

}  // namespace sptavrel
