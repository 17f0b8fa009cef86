// Settling what a submission journal holds: the segments a worker had sent, or was sending,
// when it stopped or died without their archive records.
//
//  - A segment with a recorded outcome is archived from the journal and never sent again.
//  - A segment whose outcome was a hold was not sent: it gets no archive record and goes out with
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
#include "src/contracts/outcome.h"
#include "src/ledger/segment_archiver.h"
#include "src/ledger/submission_journal.h"

namespace sptavrel {

inline constexpr const char kOutcomeUnknown[] = "outcome unknown: the host stopped during the call";

// Sends a segment once more and returns what became of it; nullopt when it cannot be sent now
// (no gateway account for its pipe).
using Resender = std::function<std::optional<Outcome>(const SubmissionBegin&)>;

struct ReplayContext {
  SegmentArchiver* Archiver = nullptr;
  int32_t WorkerNo = 0;  // of the journal, for its log lines
  TServiceLog* Log = nullptr;
  TPipeMetrics* Metrics = nullptr;  // of the journal's pipe: counts the calls in doubt; may be null
  bool ResendInDoubt = false;
  Resender Resend;  // needed only with ResendInDoubt
};

// Settles every pending segment of `journal` in order. False when one could not be settled (a
// stop, or an archive that failed for good); it and those after it stay in the journal.
bool SettleJournal(SubmissionJournal& journal, const ReplayContext& context, Env& env);

// The archive record of a segment with what became of its call.
ArchivedSegment ArchivedFrom(const SubmissionBegin& begin, const Outcome& result);

}  // namespace sptavrel
