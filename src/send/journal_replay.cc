/*
 * Sends segments to the gateway and settles those a journal still holds. For each pending one
 * SettleJournal gets a reply from ReplyFor, joins it with the begin record in ArchivedFrom,
 * archives the result and only then marks it Done. A stop between these steps therefore leaves the
 * segment to a later replay.
 */
#include "src/send/journal_replay.h"

#include "src/common/service_log.h"
#include "src/contracts/gateway.h"
#include "src/status/status_wakeup.h"

namespace sptavrel {
namespace {

SubmissionReply InDoubt(const SubmissionBegin& begin) {
  SubmissionReply reply;
  reply.Key = begin.Key;
  reply.CallFailed = true;
  reply.Reply = kOutcomeUnknown;
  return reply;
}

void Note(const ReplayContext& ctx, const SubmissionBegin& begin, const std::string& what,
          Env& env) {
  // The cast makes the argument match %lld where int64_t is another type, such as long.
  LogError(
      ctx.Log,
      Format("Tavrel通道%d短信发送线程%d segment %d of message %lld: %s", begin.PipeNo,
             ctx.WorkerNo, begin.Key.Order, static_cast<long long>(begin.Key.Serial), what.c_str()),
      env);
}

// The reply to archive for a pending segment: the recorded one, a resend's, or the in-doubt one.
SubmissionReply ReplyFor(SubmissionJournal& journal, const PendingSubmission& p,
                         const ReplayContext& ctx, Env& env) {
  if (p.Reply) return *p.Reply;
  // A begin record already marked Resend is not sent again, which keeps a segment to two calls at
  // most.
  if (!ctx.ResendInDoubt || p.Begin.Resend || !ctx.Resend) {
    Note(ctx, p.Begin, std::string(kOutcomeUnknown) + "; archived as failed, not sent again", env);
    return InDoubt(p.Begin);
  }
  SubmissionBegin again = p.Begin;
  again.Resend = true;
  journal.Begin(again);
  // Must come before the call: if the mark were lost in a crash, the next replay would take this
  // for a first call and send a third time.
  journal.Sync();
  std::optional<SubmissionReply> reply = ctx.Resend(again);
  if (!reply || reply->Held) {
    Note(ctx, p.Begin,
         std::string(kOutcomeUnknown) +
             "; it could not be sent again now, so it is "
             "archived as failed",
         env);
    return InDoubt(p.Begin);
  }
  Note(ctx, p.Begin, std::string(kOutcomeUnknown) + "; sent once more", env);
  // Recorded before archiving, so a replay after a failed archive finds this reply and does not
  // ask the gateway again.
  journal.Reply(*reply);
  return *reply;
}

}  // namespace

void Judge(SubmissionReply& reply) {
  // The text of a failed call is an error message, not a gateway reply, so it is never given to
  // JudgeSend.
  const SendVerdict verdict = reply.CallFailed ? SendVerdict::Rejected : JudgeSend(reply.Reply);
  reply.Accepted = verdict == SendVerdict::Accepted;
  reply.Held = verdict == SendVerdict::Held;
}

SubmissionReply SubmitSegment(const std::string& address, int32_t account_no,
                              const std::string& account_ref, const SubmissionBegin& begin) {
  SubmissionReply reply;
  reply.Key = begin.Key;
  try {
    reply.Reply = GatewaySend(address, account_no, account_ref, begin.Mobile, begin.Content);
  } catch (const std::exception& e) {
    // No reply: the failure's own text is what the operator needs, in the log and the archive.
    reply.Reply = e.what();
    reply.CallFailed = true;
  }
  Judge(reply);
  return reply;
}

ArchivedSegment ArchivedFrom(const SubmissionBegin& begin, const SubmissionReply& reply) {
  ArchivedSegment s;
  s.Last = begin.Last;
  s.Serial = begin.Key.Serial;
  s.Order = begin.Key.Order;
  s.Content = begin.Content;
  s.User = begin.User;
  s.AdvertText = begin.AdvertText;
  s.SplitCount = begin.SplitCount;
  s.Accepted = reply.Accepted;
  s.CallFailed = reply.CallFailed;
  s.Reply = reply.Reply;
  return s;
}

bool SettleJournal(SubmissionJournal& journal, const ReplayContext& ctx, Env& env) {
  for (const PendingSubmission& p : journal.Pending()) {
    // Tested before ReplyFor, which would hand back the held reply for archiving.
    if (p.Reply && p.Reply->Held) {
      Note(ctx, p.Begin,
           "the gateway held the account and sent nothing; it goes out with its "
           "message",
           env);
      journal.Done(p.Begin.Key);
      continue;
    }
    const SubmissionReply reply = ReplyFor(journal, p, ctx, env);
    const ArchiveOutcome outcome =
        ctx.Archiver->Archive(ArchivedFrom(p.Begin, reply), [&] { journal.Sync(); });
    // Leaves at the first segment that cannot be settled, without its Done and without
    // EmptyIfDone, so the journal keeps it.
    if (outcome == ArchiveOutcome::Stopped || outcome == ArchiveOutcome::Failed) return false;
    NotifyStatusWaiting();
    // Done before the archive could lose the record if the process died between the two.
    journal.Done(p.Begin.Key);
  }
  journal.EmptyIfDone();
  return true;
}

}  // namespace sptavrel
