// Settling what a submission journal holds: the segments a worker had sent, or was sending,
// when it stopped or died without their archive records.
//
//  - A segment with a recorded reply is archived from the journal and never sent again.
//  - A segment whose reply was a hold was not sent: it gets no archive record and goes out with
//    its message (it is neither archived nor in doubt).
//  - A segment whose call was in flight when the process died has an unknown outcome: it is
//    archived as failed ("outcome unknown: the host stopped during the call") and never sent
//    again, like a call that timed out; or, where the operator chose so (InDoubtResend), sent
//    once more. The resend is written into the journal before it is made, so a second death
//    during it leaves an in-doubt resend, which is archived as failed.
#pragma once

#include <sptavrel/host.h>

#include <functional>
#include <optional>

#include "platform/env/env.h"
#include "src/send/segment_archiver.h"
#include "src/send/submission_journal.h"

namespace sptavrel {

inline constexpr const char kOutcomeUnknown[] = "outcome unknown: the host stopped during the call";

struct ReplayContext {
  SegmentArchiver* Archiver = nullptr;
  int32_t WorkerNo = 0;  // of the journal, for its log lines
  TServiceLog* Log = nullptr;
  THostMetrics* Metrics = nullptr;  // counts the segments archived as in doubt; may be null
  bool ResendInDoubt = false;
  // Sends a segment once more and returns its reply; nullopt when it cannot be sent now (no
  // gateway account for its pipe). Needed only with ResendInDoubt.
  std::function<std::optional<SubmissionReply>(const SubmissionBegin&)> Resend;
};

// Settles every pending segment of `journal` in order. False when one could not be settled (a
// stop, or an archive that failed for good); it and those after it stay in the journal.
bool SettleJournal(SubmissionJournal& journal, const ReplayContext& context, Env& env);

// Accepted and Held of a reply from its text; a call that failed is neither.
void Judge(SubmissionReply& reply);
// The segment sent to the gateway at `address` with the account's number and reference, and its
// reply judged; a call that fails has the failure's text for its reply.
SubmissionReply SubmitSegment(const std::string& address, int32_t account_no,
                              const std::string& account_ref, const SubmissionBegin& begin);

// The archive record of a segment with its reply.
ArchivedSegment ArchivedFrom(const SubmissionBegin& begin, const SubmissionReply& reply);

}  // namespace sptavrel
