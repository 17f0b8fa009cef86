// The table of a segment's life: every step it has leads where docs/send.md says, and every step
// it has not is refused, so the ledger cannot take one out of order.
#include "src/ledger/segment_state.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace sptavrel {
namespace {

using S = SegmentState;
using E = SegmentEvent;

TEST(SegmentStateTest, EachStepLeadsWhereTheTableSays) {
  const struct {
    S from;
    E on;
    S to;
  } steps[] = {
      {S::Leased, E::Begun, S::InFlight},
      {S::InFlight, E::Answered, S::Replied},
      {S::InFlight, E::HeldBack, S::HeldByAccount},
      {S::InFlight, E::Doubted, S::Replied},
      {S::InFlight, E::Undelivered, S::NotDelivered},
      {S::Replied, E::Refused, S::Stranded},
      {S::Stranded, E::Settled, S::Done},
      {S::InFlight, E::Resent, S::InFlight},
      {S::InFlight, E::FoundRecorded, S::Archived},
      {S::Replied, E::Recorded, S::Archived},
      {S::Archived, E::Settled, S::Done},
  };
  for (const auto& step : steps)
    EXPECT_EQ(Advance(step.from, step.on), step.to)
        << StateName(step.from) << " " << EventName(step.on);
  EXPECT_EQ(SegmentTransitions().size(), std::size(steps)) << "a step the test does not know";
}

// The faults the table exists for: a call before the journal knows of it, a record before the
// journal holds the outcome, a segment done before its record, a held one archived.
TEST(SegmentStateTest, EveryOtherStepIsRefused) {
  std::set<std::pair<S, E>> allowed;
  for (const SegmentTransition& t : SegmentTransitions()) allowed.insert({t.From, t.On});
  int refused = 0;
  for (S from : {S::Leased, S::InFlight, S::HeldByAccount, S::NotDelivered, S::Replied, S::Archived,
                 S::Stranded, S::Done}) {
    for (E on : {E::Begun, E::Answered, E::HeldBack, E::Undelivered, E::Doubted, E::Resent,
                 E::FoundRecorded, E::Recorded, E::Refused, E::Settled}) {
      if (allowed.count({from, on})) continue;
      EXPECT_THROW(Advance(from, on), SegmentStepError) << StateName(from) << " " << EventName(on);
      ++refused;
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_THROW(Advance(S::Leased, E::Answered), SegmentStepError) << "answered before begun";
  EXPECT_THROW(Advance(S::InFlight, E::Recorded), SegmentStepError) << "recorded unanswered";
  EXPECT_THROW(Advance(S::Replied, E::Settled), SegmentStepError) << "done before its record";
  EXPECT_THROW(Advance(S::HeldByAccount, E::Recorded), SegmentStepError) << "a hold archived";
  EXPECT_THROW(Advance(S::NotDelivered, E::Recorded), SegmentStepError) << "undelivered archived";
  EXPECT_THROW(Advance(S::InFlight, E::Refused), SegmentStepError) << "stranded unanswered";
}

}  // namespace
}  // namespace sptavrel
