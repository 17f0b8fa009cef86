// The settled segments a journal keeps: for the span after each was settled, never more than the
// bound (the oldest go first), each told to the process's set as it comes and goes.
#include "src/ledger/settled_segments.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace sptavrel {
namespace {

constexpr int64_t kMinute = 60 * 1000 * 1000;

TEST(SettledSegmentsTest, KeptForTheSpanAndNeverMoreThanTheBound) {
  SettledSegments settled(std::chrono::minutes(10), 3);
  std::map<int64_t, int> told;  // serial -> times kept less times forgotten
  settled.SetObserver([&](const SubmissionKey& k, bool kept) { told[k.Serial] += kept ? 1 : -1; });
  settled.Add({1, 1}, 0);
  settled.Add({2, 1}, 2 * kMinute);
  settled.Add({1, 1}, 3 * kMinute);  // settled again (held, then sent): kept from then
  EXPECT_EQ(settled.Size(), 2u);
  EXPECT_EQ(told[1], 1) << "told once";
  EXPECT_EQ(settled.Expire(12 * kMinute - 1), 0u);
  EXPECT_EQ(settled.Keys(), (std::vector<SubmissionKey>{{2, 1}, {1, 1}}));
  EXPECT_EQ(settled.Expire(12 * kMinute), 0u);
  EXPECT_EQ(settled.Keys(), (std::vector<SubmissionKey>{{1, 1}})) << "10 minutes after its time";
  for (int64_t s = 3; s <= 5; ++s) settled.Add({s, 1}, 12 * kMinute);
  EXPECT_EQ(settled.Expire(12 * kMinute), 1u) << "one went early, for the bound";
  EXPECT_EQ(settled.Keys(), (std::vector<SubmissionKey>{{3, 1}, {4, 1}, {5, 1}}));
  EXPECT_EQ(told[1], 0);
  EXPECT_EQ(told[2], 0);
  settled.Clear();
  EXPECT_TRUE(settled.Empty());
  for (const auto& [serial, n] : told) EXPECT_EQ(n, 0) << serial;
}

TEST(SettledSegmentsTest, ASpanOfZeroKeepsNothing) {
  SettledSegments settled(Millis(0));
  settled.Add({1, 1}, 5);
  settled.Expire(5);
  EXPECT_TRUE(settled.Empty());
}

}  // namespace
}  // namespace sptavrel
