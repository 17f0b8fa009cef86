// When a worker may still send: the lease fence's budget is the lease less two gateway time-outs
// and an archive window, measured from when the confirming fetch was asked.
#include "src/ledger/lease_fence.h"

#include <gtest/gtest.h>

namespace sptavrel {
namespace {

using std::chrono::seconds;

// With a lease of 60 s, a gateway time-out of 10 s and a window of 20 ms the last instant that
// may send is 39.979 s after the fetch was asked, and 39.980 s is the first that may not: the
// call under way, the one after it and the window still end before the lease does.
TEST(LeaseFenceTest, TheBudgetIsTheLeaseLessTwoCallsAndAWindow) {
  const struct {
    seconds lease;
    Millis bound, window, after;
    bool safe;
  } cases[] = {
      {seconds(60), Millis(10000), Millis(20), Millis(0), true},
      {seconds(60), Millis(10000), Millis(20), Millis(39979), true},
      {seconds(60), Millis(10000), Millis(20), Millis(39980), false},
      {seconds(60), Millis(10000), Millis(0), Millis(39999), true},
      {seconds(60), Millis(10000), Millis(0), Millis(40000), false},
      {seconds(600), Millis(30000), Millis(20), Millis(539979), true},
      {seconds(600), Millis(30000), Millis(20), Millis(539980), false},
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

TEST(LeaseFenceTest, TheLeaseAskedForLeavesRoomForFourCalls) {
  const struct {
    int32_t configured;
    Millis bound;
    int32_t lease;
  } cases[] = {
      {600, Millis(30000), 600}, {10, Millis(1000), 60},      {100, Millis(30000), 120},
      {60, Millis(15001), 61},   {3600, Millis(30000), 3600},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WorkerLeaseSeconds(c.configured, c.bound), c.lease)
        << c.configured << " s, " << c.bound.count() << " ms";
}

}  // namespace
}  // namespace sptavrel
