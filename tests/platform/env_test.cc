/*
 * Moves a virtual clock by hand and checks what it does to threads asleep on it, then tests a
 * stoppable sleep and the local-time formatters. Where a test has a sleeping thread, the order
 * matters: start it, let WaitForSleepers see it parked, advance the clock, then join. Advancing
 * too early would give the sleeper a later deadline, and the join could then wait without end.
 */
#include "platform/env/env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace sptavrel {
namespace {

using std::chrono::seconds;

TEST(VirtualEnvTest, SleeperWakesExactlyAtItsDeadline) {
  VirtualEnv env(VirtualEnv::LocalTime(2024, 1, 1));
  TimePoint start = env.Now();
  std::atomic<bool> woke{false};
  // Not atomic: the sleeper writes it before it ends, and the test reads it only after join.
  TimePoint woke_at;
  std::thread sleeper([&] {
    env.SleepFor(Millis(1000));
    woke_at = env.Now();
    woke = true;
  });
  ASSERT_TRUE(env.WaitForSleepers(1));
  // One millisecond short of the deadline, so a wake that comes early shows here.
  env.Advance(Millis(999));
  // Still parked: the sleeper counts as sleeping again only if it did not wake.
  ASSERT_TRUE(env.WaitForSleepers(1));
  EXPECT_FALSE(woke.load());
  env.Advance(Millis(1));
  sleeper.join();
  EXPECT_TRUE(woke.load());
  EXPECT_EQ(woke_at - start, Millis(1000));
  EXPECT_EQ(env.Sleepers(), 0);
}

TEST(VirtualEnvTest, WaitForSleepersCountsParkedThreadsAndTimesOut) {
  VirtualEnv env(VirtualEnv::LocalTime(2024, 1, 1));
  EXPECT_FALSE(env.WaitForSleepers(1, Millis(20)));
  std::thread a([&] { env.SleepFor(Millis(10)); });
  std::thread b([&] { env.SleepFor(Millis(20)); });
  // Both deadlines must count from the start. If b parked only after the first 10 ms, it would be
  // due at 30 ms, the clock would stop at 20 ms and b.join would hang.
  ASSERT_TRUE(env.WaitForSleepers(2));
  env.Advance(Millis(10));
  // The woken thread stops counting at once, whether or not it has run yet.
  EXPECT_EQ(env.Sleepers(), 1);
  a.join();
  env.Advance(Millis(10));
  EXPECT_EQ(env.Sleepers(), 0);
  b.join();
}

TEST(VirtualEnvTest, AdvanceUntilStepsUntilTheConditionHolds) {
  VirtualEnv env(VirtualEnv::LocalTime(2024, 1, 1));
  std::atomic<int> rounds{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    while (!stop) {
      env.SleepFor(Millis(seconds(60)));
      ++rounds;
    }
    finished = true;
  });
  // The worker sleeps 60 s a round, so three rounds need at least 180 s of virtual time.
  EXPECT_TRUE(env.AdvanceUntil([&] { return rounds.load() >= 3; }, Millis(seconds(60)),
                               Millis(seconds(600))));
  // The worker reads the flag only between sleeps, so a parked one needs a further advance to
  // notice it. Joining here at once could block, since no other thread moves the clock.
  stop = true;
  // The worker may be parked again or just leaving; move time until it has left.
  while (!finished) {
    env.Advance(Millis(seconds(60)));
    std::this_thread::yield();
  }
  worker.join();
}

TEST(VirtualEnvTest, SetNowRefusesToGoBackAndNetworkFlagIsSettable) {
  TimePoint start = VirtualEnv::LocalTime(2024, 1, 1);
  VirtualEnv env(start);
  // An earlier time is ignored without an error, and the clock keeps its value.
  env.SetNow(start - seconds(5));
  EXPECT_EQ(env.Now(), start);
  env.SetNow(start + seconds(5));
  EXPECT_EQ(env.Now(), start + seconds(5));
  EXPECT_TRUE(env.IsNetworkConnected());
  env.SetNetworkConnected(false);
  EXPECT_FALSE(env.IsNetworkConnected());
}

TEST(VirtualEnvTest, WallClockStepsMoveNeitherTheMonotonicClockNorASleeper) {
  TimePoint start = VirtualEnv::LocalTime(2024, 1, 1, 12);
  VirtualEnv env(start);
  const SteadyPoint steady = env.SteadyNow();
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    env.SleepFor(Millis(seconds(10)));
    woke = true;
  });
  ASSERT_TRUE(env.WaitForSleepers(1));
  // Back 1 h and forward 25 h leave the wall clock 24 h ahead. That is far past the sleeper's 10
  // s, so a deadline kept in wall time would have fired.
  env.StepWallClock(-Millis(std::chrono::hours(1)));
  env.StepWallClock(Millis(std::chrono::hours(25)));
  EXPECT_EQ(env.Now(), start + std::chrono::hours(24));
  EXPECT_EQ(env.SteadyNow(), steady);
  ASSERT_TRUE(env.WaitForSleepers(1));
  EXPECT_FALSE(woke.load());
  env.Advance(Millis(seconds(10)));
  sleeper.join();
  EXPECT_EQ(env.SteadyNow() - steady, seconds(10));
  EXPECT_EQ(env.Now(), start + std::chrono::hours(24) + seconds(10));
}

// The test runs with TZ=UTC, so local time equals UTC.
// Records each sleep instead of sleeping.
class SleepLog : public EnvWrapper {
 public:
  SleepLog() : EnvWrapper(DefaultEnv()) {}
  // The log also works as the stop signal: the condition below counts its entries, so a stop falls
  // after an exact number of sleeps.
  void SleepFor(Millis duration) override { slept.push_back(duration.count()); }
  std::vector<int64_t> slept;
};

TEST(SleepUnlessTest, SleepsInStepsAndEndsWithinAStepOfAStop) {
  struct Case {
    const char* what;
    int64_t delay_ms;
    size_t stop_after_sleeps;  // SIZE_MAX: never
    std::vector<int64_t> slept;
    bool result;
  } cases[] = {
      {"whole delay, the last step the rest", 250, SIZE_MAX, {100, 100, 50}, true},
      {"a stop between steps", 1000, 2, {100, 100}, false},
      {"a stop during the last step", 200, 2, {100, 100}, false},
      {"no delay", 0, SIZE_MAX, {}, true},
      {"stopped before", 500, 0, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SleepLog env;
    // A delay of 250 gives 100, 100 and 50. With 200 and a stop after two sleeps the whole delay
    // has passed, yet the result is false, so the condition counts after the last step too.
    const bool result = SleepUnless(env, Millis(c.delay_ms),
                                    [&] { return env.slept.size() >= c.stop_after_sleeps; });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(env.slept, c.slept);
  }
}

TEST(FormatTest, FormatsLocalTimesInTheFixedForms) {
  TimePoint t = VirtualEnv::LocalTime(2024, 2, 29, 23, 59, 58, 123);
  EXPECT_EQ(FormatDayCompact(t), "20240229");
  EXPECT_EQ(FormatDayDashed(t), "2024-02-29");
  EXPECT_EQ(FormatTimeCompact(t), "235958123");
  EXPECT_EQ(FormatLogStamp(t), "[2024-02-29 23:59:58] ");
  TimePoint epoch = Clock::from_time_t(0);
  EXPECT_EQ(FormatDayCompact(epoch), "19700101");
  EXPECT_EQ(FormatTimeCompact(epoch + Millis(7)), "000000007");
  EXPECT_EQ(FormatLogStamp(Clock::from_time_t(1700000000)), "[2023-11-14 22:13:20] ");
}

TEST(FormatTest, MillisecondsStayInRangeBeforeTheEpoch) {
  // Rounding towards zero would give second 0 and millisecond -1; the parts must come from
  // rounding down, to 23:59:59.999 of the day before.
  LocalParts p = ToLocal(Clock::from_time_t(0) - Millis(1));
  EXPECT_EQ(p.year, 1969);
  EXPECT_EQ(p.second, 59);
  EXPECT_EQ(p.millis, 999);
}

}  // namespace
}  // namespace sptavrel
