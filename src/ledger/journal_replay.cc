#include "src/ledger/journal_replay.h"

#include "src/common/service_log.h"
#include "src/contracts/gateway_replies.h"
#include "src/ledger/segment_state.h"
#include "src/status/status_wakeup.h"

namespace sptavrel {
namespace {

void Note(const ReplayContext& ctx, const SubmissionBegin& begin, const std::string& what,
          Env& env) {
  LogError(
      ctx.Log,
      Format("Tavrel通道%d短信发送线程%d segment %d of message %lld: %s", begin.PipeNo,
             ctx.WorkerNo, begin.Key.Order, static_cast<long long>(begin.Key.Serial), what.c_str()),
      env);
}

Outcome Unknown(const ReplayContext& ctx) {
  if (ctx.Metrics != nullptr) ctx.Metrics->InDoubt.fetch_add(1);
  return OutcomeOfFailure(kOutcomeUnknown);
}

// What to archive for a segment found in flight: a resend's outcome, or the unknown one.
Outcome InDoubt(SubmissionJournal& journal, const PendingSubmission& p, const ReplayContext& ctx,
                SegmentState& state, Env& env) {
  if (!ctx.ResendInDoubt || p.Begin.Resend || !ctx.Resend) {
    Note(ctx, p.Begin, std::string(kOutcomeUnknown) + "; archived as failed, not sent again", env);
    state = Advance(state, SegmentEvent::Doubted);
    return Unknown(ctx);
  }
  SubmissionBegin again = p.Begin;
  again.Resend = true;
  journal.Begin(again);
  journal.Sync();
  state = Advance(state, SegmentEvent::Resent);
  std::optional<Outcome> result = ctx.Resend(again);
  if (!result || result->Held()) {
    Note(ctx, p.Begin,
         std::string(kOutcomeUnknown) +
             "; it could not be sent again now, so it is archived as "
             "failed",
         env);
    state = Advance(state, SegmentEvent::Doubted);
    return Unknown(ctx);
  }
  Note(ctx, p.Begin, std::string(kOutcomeUnknown) + "; sent once more", env);
  journal.Reply({p.Begin.Key, *result});
  state = Advance(state, SegmentEvent::Answered);
  return *result;
}

// A call found in flight whose segment the archive holds all the same had its outcome, and only
// the journal's record of it was lost (a write cut short by a full disk): sending it again would
// repeat it. Asked only before a resend; nullopt when the archive cannot be asked now.
std::optional<bool> RecordedAlready(const PendingSubmission& p, const ReplayContext& ctx) {
  try {
    return ctx.Archiver->HasRecord(p.Begin.Key.Serial, p.Begin.Key.Order);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A record the database refuses for good strands its message, at every start as in the run, so
// that it is settled once and never sent again; any other failure leaves it in the journal.
bool StrandIfRefused(SubmissionJournal& journal, const PendingSubmission& p,
                     const ReplayContext& ctx, SegmentState& state, Env& env) {
  const ArchiveFailure* failure = ctx.Archiver->FailureOf(p.Begin.Key.Serial, p.Begin.Key.Order);
  if (failure == nullptr || !SegmentArchiver::Refuses(*failure)) return false;
  const std::string cause = failure->Said();
  Note(ctx, p.Begin,
       "the database refuses its archive record (mobile " + p.Begin.Mobile + "): " + cause +
           "; the message is stranded for the operator and not sent again",
       env);
  ctx.Archiver->StrandMessage(p.Begin.Key.Serial, "archive refused: " + cause);
  if (ctx.Metrics != nullptr) ctx.Metrics->Stranded.fetch_add(1);
  state = Advance(state, SegmentEvent::Refused);
  journal.Done(p.Begin.Key, /*recorded=*/false);
  Advance(state, SegmentEvent::Settled);
  return true;
}

// False when the segment could not be settled now.
bool SettleOne(SubmissionJournal& journal, const PendingSubmission& p, const ReplayContext& ctx,
               Env& env) {
  SegmentState state = SegmentState::InFlight;
  if (!p.Reply && ctx.ResendInDoubt && !p.Begin.Resend) {
    const std::optional<bool> recorded = RecordedAlready(p, ctx);
    if (!recorded) return false;
    if (*recorded) {
      Note(ctx, p.Begin,
           std::string(kOutcomeUnknown) + "; its archive record is there, so it is not sent again",
           env);
      state = Advance(state, SegmentEvent::FoundRecorded);
      journal.Done(p.Begin.Key);
      Advance(state, SegmentEvent::Settled);
      return true;
    }
  }
  if (p.Reply && p.Reply->Result.Held()) {
    Note(ctx, p.Begin,
         "the gateway held the account and sent nothing; it goes out with its message", env);
    Advance(state, SegmentEvent::HeldBack);
    journal.Done(p.Begin.Key);
    return true;
  }
  if (p.Reply && p.Reply->Result.Unavailable()) {
    Note(ctx, p.Begin,
         "the gateway could not take it (" + p.Reply->Result.Cause +
             "), so nothing was sent; it goes out with its message",
         env);
    Advance(state, SegmentEvent::Undelivered);
    journal.Done(p.Begin.Key);
    return true;
  }
  Outcome result;
  if (p.Reply) {
    result = p.Reply->Result;
    state = Advance(state, SegmentEvent::Answered);
  } else {
    result = InDoubt(journal, p, ctx, state, env);
  }
  const ArchiveOutcome outcome =
      ctx.Archiver->Archive(ArchivedFrom(p.Begin, result), [&] { journal.Sync(); });
  if (outcome == ArchiveOutcome::Failed) return StrandIfRefused(journal, p, ctx, state, env);
  if (outcome == ArchiveOutcome::Stopped) return false;
  state = Advance(state, SegmentEvent::Recorded);
  NotifyStatusWaiting();
  journal.Done(p.Begin.Key);
  Advance(state, SegmentEvent::Settled);
  return true;
}

}  // namespace

ArchivedSegment ArchivedFrom(const SubmissionBegin& begin, const Outcome& result) {
  ArchivedSegment s;
  s.Last = begin.Last;
  s.Serial = begin.Key.Serial;
  s.Order = begin.Key.Order;
  s.Content = begin.Content;
  s.User = begin.User;
  s.AdvertText = begin.AdvertText;
  s.SplitCount = begin.SplitCount;
  s.Result = result;
  return s;
}

bool SettleJournal(SubmissionJournal& journal, const ReplayContext& ctx, Env& env) {
  for (const PendingSubmission& p : journal.Pending())
    if (!SettleOne(journal, p, ctx, env)) return false;
  journal.EmptyIfDone();
  return true;
}

}  // namespace sptavrel
