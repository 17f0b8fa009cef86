// When a worker may still send: the lease fence's budget is the lease less three gateway
// time-outs and two archive windows, measured from when the confirming fetch was asked.
#include "src/ledger/lease_fence.h"

#include <gtest/gtest.h>

namespace sptavrel {
namespace {

using std::chrono::seconds;

// With a lease of 60 s, a gateway time-out of 10 s and a window of 20 ms the last instant that
// may send is 29.959 s after the fetch was asked, and 29.960 s is the first that may not: the
// call under way, the one after it, the window, and the next window and its call (before a
// failure of the first is known) still end before the lease does.
TEST(LeaseFenceTest, TheBudgetIsTheLeaseLessThreeCallsAndTwoWindows) {
  const struct {
    seconds lease;
    Millis bound, window, after;
    bool safe;
  } cases[] = {
      {seconds(60), Millis(10000), Millis(20), Millis(0), true},
      {seconds(60), Millis(10000), Millis(20), Millis(29959), true},
      {seconds(60), Millis(10000), Millis(20), Millis(29960), false},
      {seconds(60), Millis(10000), Millis(0), Millis(29999), true},
      {seconds(60), Millis(10000), Millis(0), Millis(30000), false},
      {seconds(600), Millis(30000), Millis(20), Millis(509959), true},
      {seconds(600), Millis(30000), Millis(20), Millis(509960), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lease.count() << " s, " << c.bound.count() << " ms, "
                                    << c.after.count() << " ms after");
    LeaseFence fence(c.lease, c.bound, c.window);
    const SteadyPoint asked = SteadyPoint() + std::chrono::hours(1);
    EXPECT_FALSE(fence.Safe(asked)) << "nothing confirmed yet";
    fence.Confirmed(asked);
    EXPECT_EQ(fence.Safe(asked + c.after), c.safe);
    fence.Forget();
    EXPECT_FALSE(fence.Safe(asked)) << "forgotten";
  }
}

TEST(LeaseFenceTest, TheLeaseAskedForLeavesRoomForFiveCalls) {
  const struct {
    int32_t configured;
    Millis bound;
    int32_t lease;
  } cases[] = {
      {600, Millis(30000), 600}, {10, Millis(1000), 60},      {100, Millis(30000), 150},
      {60, Millis(12001), 61},   {3600, Millis(30000), 3600},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WorkerLeaseSeconds(c.configured, c.bound), c.lease)
        << c.configured << " s, " << c.bound.count() << " ms";
}

}  // namespace
}  // namespace sptavrel
