#include "src/ledger/ledger.h"

#include <stdexcept>

#include "platform/text/text.h"
#include "src/common/service_log.h"
#include "src/contracts/gateway_replies.h"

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
      fence_(settings_.Lease, settings_.GatewayBound, settings_.ArchiveWindow) {
  for (int64_t serial : PendingSerials()) ctx_.Pending->Add(serial, this);
}

SegmentLedger::~SegmentLedger() { ctx_.Pending->Release(this); }

std::vector<int64_t> SegmentLedger::PendingSerials() const {
  std::vector<int64_t> serials;
  for (const PendingSubmission& p : journal_.Pending()) serials.push_back(p.Begin.Key.Serial);
  return serials;
}

bool SegmentLedger::SettleJournal(const Resender& resend) {
  if (!journal_.HasPending()) return true;
  ReplayContext context;
  context.Archiver = &archiver_;
  context.WorkerNo = settings_.WorkerNo;
  context.Log = ctx_.Log;
  context.Metrics = ctx_.Metrics;
  context.ResendInDoubt = settings_.InDoubtResend;
  context.Resend = resend;
  const bool settled = sptavrel::SettleJournal(journal_, context, env_);
  ctx_.Pending->Release(this);
  for (int64_t serial : PendingSerials()) ctx_.Pending->Add(serial, this);
  return settled;
}

void SegmentLedger::LeaseConfirmed(SteadyPoint asked) {
  fence_.Confirmed(asked);
  reconnected_ = false;
}

Submitted SegmentLedger::Submit(const SubmissionBegin& segment, Gateway& gateway,
                                const Account& account) {
  const SubmissionKey& key = segment.Key;
  if (const Step before = BeforeCall(key.Serial); before != Step::Next) return {before, {}};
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
  const Outcome result = Call(segment, gateway, account);
  if (result.Held()) return {HeldBack(segment, result), result};
  Answered(segment, result);
  return {Step::Next, result};
}

// What must hold before a call: no stop asked, the due window committed, no other journal of the
// process holding the message, the account's turn, and the leases safely this worker's for the
// longest call, measured once the turn came.
Step SegmentLedger::BeforeCall(int64_t serial) {
  if (broken_) throw JournalBroken("the journal of " + journal_.Path() + " failed earlier");
  if (ctx_.Stop != nullptr && ctx_.Stop->load()) {
    const Step end = Commit();
    return end == Step::Stop ? end : Step::Stop;
  }
  if (archiver_.Due()) {
    if (const Step end = Commit(); end != Step::Next) return end;
  }
  if (ctx_.Pending->HeldByOther(serial, this)) {
    Detail("Tavrel通道%d短信发送线程%d message %s waits for another worker's archive record",
           std::to_string(serial));
    return Step::Skip;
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
  window_.push_back(segment.Key);
  if (broken) Broken(*broken);
}

// The gateway sent nothing: the journal records the outcome as held and the segment as done,
// without an archive record, so that no replay archives it or takes it for a call in doubt. The
// message stays queued with the segments archived before this one, which are committed before
// the worker's hold writes the account's state and waits.
Step SegmentLedger::HeldBack(const SubmissionBegin& segment, const Outcome& result) {
  try {
    // Written now: the worker waits next, and must not leave a call in doubt meanwhile.
    journal_.StageReply({segment.Key, result});
    journal_.Done(segment.Key);
  } catch (const journal::JournalError& e) {
    Broken(e);
  }
  Move(segment.Key, SegmentEvent::HeldBack);
  states_.erase(segment.Key);
  ctx_.Pending->Remove(segment.Key.Serial, this);
  return Commit() == Step::Stop ? Step::Stop : Step::Held;
}

// Every record of the window is settled before a failed one ends the run.
Step SegmentLedger::Commit() {
  if (window_.empty()) return reconnected_ ? Step::Refetch : Step::Next;
  std::vector<SubmissionKey> keys;
  keys.swap(window_);
  // The outcomes are in the file before their records are asked for: a process that dies
  // during the commit leaves no call in doubt. A journal that cannot take them does not stop
  // the records (they are worth more), but ends the run once they are in.
  const std::optional<journal::JournalError> unwritten = WriteKept();
  // Once the database fails the outcomes must outlive the outage: a journal that cannot be made
  // durable does not stop the archive's attempts (a record is worth more), but ends the run.
  std::optional<journal::JournalError> unsynced;
  const std::vector<ArchiveOutcome> outcomes = archiver_.Commit([&] {
    try {
      journal_.Sync();
    } catch (const journal::JournalError& e) {
      unsynced = e;
    }
  });
  if (archiver_.Reconnected()) {
    reconnected_ = true;
    fence_.Forget();
  }
  Step end = Step::Next;
  std::optional<SubmissionKey> failed;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (outcomes[i] == ArchiveOutcome::Failed) {
      if (!failed) failed = keys[i];
    } else if (Settle(outcomes[i], keys[i]) == Step::Stop) {
      end = Step::Stop;
    }
  }
  if (failed) Settle(ArchiveOutcome::Failed, *failed);  // throws
  if (unwritten) Broken(*unwritten);
  if (unsynced) Broken(*unsynced);
  return end == Step::Next && reconnected_ ? Step::Refetch : end;
}

std::optional<journal::JournalError> SegmentLedger::WriteKept() {
  replies_.Write();
  try {
    journal_.Flush();
  } catch (const journal::JournalError& e) {
    return e;
  }
  return std::nullopt;
}

Step SegmentLedger::Settle(ArchiveOutcome outcome, const SubmissionKey& key) {
  try {
    switch (outcome) {
      case ArchiveOutcome::Archived:
      case ArchiveOutcome::Duplicate:
        Move(key, SegmentEvent::Recorded);
        // Staged: a done record lost with the process only makes the replay repeat this
        // sender's own record, which changes nothing.
        journal_.StageDone(key);
        Move(key, SegmentEvent::Settled);
        states_.erase(key);
        ctx_.Pending->Remove(key.Serial, this);
        return Step::Next;
      case ArchiveOutcome::Stopped:
        // The outcome was made durable at the window's first failure: the next start archives
        // it from the journal.
        Info("Tavrel通道%d短信发送线程%d %s",
             "segment " + std::to_string(key.Order) + " of message " + std::to_string(key.Serial) +
                 " stays in the journal; the next run archives it");
        return Step::Stop;
      case ArchiveOutcome::Failed:
        throw std::runtime_error("archive failed");
    }
  } catch (const journal::JournalError& e) {
    Broken(e);
  }
  return Step::Stop;
}

Step SegmentLedger::RecordUnsent(const ArchivedSegment& segment) {
  switch (archiver_.Archive(segment, nullptr)) {
    case ArchiveOutcome::Stopped:
      return Step::Stop;
    case ArchiveOutcome::Failed:
      throw std::runtime_error("the archive record of a message that was not sent failed");
    default:
      if (archiver_.Reconnected()) {
        reconnected_ = true;
        fence_.Forget();
      }
      return reconnected_ ? Step::Refetch : Step::Next;
  }
}

void SegmentLedger::Strand(int64_t serial, const std::string& cause) {
  db::StoredProc proc(ctx_.Connection, "pkg_sms_send.strandSms");
  proc.CreateParameter("p_serial", db::DataType::String, 20, std::to_string(serial));
  proc.CreateParameter("p_cause", db::DataType::String, 200, text::CutToChars(cause, 200));
  proc.ExecProc();
  if (ctx_.Metrics != nullptr) ctx_.Metrics->Stranded.fetch_add(1);
  Error("Tavrel通道%d短信发送线程%d %s: left queued for the operator", cause);
}

void SegmentLedger::EmptyJournalIfDone() {
  try {
    journal_.EmptyIfDone();
  } catch (const std::exception& e) {
    Error("Tavrel短信通道%d短信发送线程%d cannot empty its journal: %s", e.what());
  }
}

void SegmentLedger::Move(const SubmissionKey& key, SegmentEvent event) {
  auto it = states_.find(key);
  if (it == states_.end())
    throw SegmentStepError("segment " + std::to_string(key.Order) + " of message " +
                           std::to_string(key.Serial) + " is not in the ledger");
  it->second = Advance(it->second, event);
}

// Whatever the window holds is committed first: those segments were sent. From then on the
// ledger sends nothing.
void SegmentLedger::Broken(const std::exception& e) {
  if (!broken_) {
    broken_ = true;
    Error("Tavrel通道%d短信发送线程%d cannot write its journal, so it sends nothing more: %s",
          e.what());
    try {
      Commit();
    } catch (const std::exception&) {
      // The journal is what failed; the archive's own failure was logged where it happened.
    }
  }
  throw JournalBroken(e.what());
}

void SegmentLedger::Error(const char* format, const std::string& text) {
  LogError(ctx_.Log, Format(format, settings_.PipeNo, settings_.WorkerNo, text.c_str()), env_);
}

void SegmentLedger::Info(const char* format, const std::string& text) {
  LogInfo(ctx_.Log, Format(format, settings_.PipeNo, settings_.WorkerNo, text.c_str()), env_);
}

void SegmentLedger::Detail(const char* format, const std::string& text) {
  LogDetail(ctx_.Log, Format(format, settings_.PipeNo, settings_.WorkerNo, text.c_str()), env_);
}

}  // namespace sptavrel
