// How long the status worker pauses after a fetch that handed nothing: the rule by itself, and
// the worker against a real database with its pauses in virtual time (the database's own clock
// runs in real time, so a test moves a segment's due time by hand when it makes one due).
#include "src/status/status_pause.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/status/status_wakeup.h"
#include "tests/status/status_worker_fixture.h"

namespace sptavrel::testing {
namespace {

TEST(StatusPauseRule, EndsAtTheFirstOfTheWholePauseTheFirstDueSegmentAndAWakeUp) {
  const SteadyPoint t0{};
  struct Case {
    const char* what;
    int32_t minutes;
    std::optional<Millis> due_in;
    bool woken;
    Millis at;
    bool over;
  };
  const std::optional<Millis> none;
  const Case cases[] = {
      {"nothing waits: the whole pause", 30, none, false, Millis(1800999), false},
      {"nothing waits: past 1800 whole seconds", 30, none, false, Millis(1801000), true},
      {"a pause of 0 minutes: one whole second", 0, none, false, Millis(999), false},
      {"a pause of 0 minutes, after a second", 0, none, false, Millis(1000), true},
      {"a segment due in 10 s: not yet", 30, Millis(10000), false, Millis(9900), false},
      {"a segment due in 10 s: then", 30, Millis(10000), false, Millis(10000), true},
      {"a segment due now: still a second", 30, Millis(0), false, Millis(900), false},
      {"a segment due now, after a second", 30, Millis(0), false, Millis(1000), true},
      {"due beyond the pause: the pause caps it", 1, Millis(3600000), false, Millis(61000), true},
      {"due beyond the pause: not before it", 1, Millis(3600000), false, Millis(60999), false},
      {"woken: not within the first second", 30, none, true, Millis(999), false},
      {"woken, after a second", 30, none, true, Millis(1000), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StatusPause pause;
    pause.Begin(t0, c.due_in, t0, 7);
    EXPECT_EQ(pause.Over(t0 + c.at, c.minutes, c.woken ? 8 : 7), c.over);
  }
}

// The due time counts from when the worker learned it, not from the end of the fetch.
TEST(StatusPauseRule, TheDueTimeCountsFromWhenItWasLearned) {
  const SteadyPoint t0{};
  StatusPause pause;
  pause.Begin(t0, Millis(5000), t0 + Millis(2000), 0);
  EXPECT_FALSE(pause.Over(t0 + Millis(6900), 30, 0));
  EXPECT_TRUE(pause.Over(t0 + Millis(7000), 30, 0));
}

class StatusPauseTest : public StatusWorkerTest {
 protected:
  // A segment that was asked about `polls` times and is next due in `seconds`.
  std::string SeedWaiting(StatusScenario& s, int polls, int seconds) {
    std::string serial = s.SeedAccepted("waiting");
    s.db.Exec("UPDATE tsms_sent SET l_polls = " + std::to_string(polls) +
              ", d_nextpoll = now() + interval '" + std::to_string(seconds) +
              " seconds' WHERE l_sendserial = " + serial);
    return serial;
  }
  void MakeDue(StatusScenario& s) { s.db.Exec("UPDATE tsms_sent SET d_nextpoll = now()"); }
};

// Rows wait, none is due: the worker sleeps until the first is due (10 s), not the whole
// 30 minutes, and it does not fetch before that either.
TEST_F(StatusPauseTest, RowsWaitingButNotDueAreFetchedOnceTheFirstIsDue) {
  auto& s = Scenario({"--status-delay-ms", "0"});
  SPTAVREL_NEED_DB(s.db);
  s.AddPipe(kPipe, true, 30);
  std::string serial = SeedWaiting(s, 1, 10);
  Start();
  ASSERT_TRUE(clock_.WaitParkedIn(1));
  ASSERT_TRUE(clock_.AdvanceToNextPause(Millis(5000)));
  MakeDue(s);  // due for the database from here on; the worker still counts 10 s
  ASSERT_TRUE(clock_.AdvanceToNextPause(Millis(4700)));
  EXPECT_EQ(s.ReportCode(serial), "-99999-") << "fetched before the segment was due";
  ASSERT_TRUE(clock_.AdvanceToNextPause(Millis(400)));
  EXPECT_EQ(s.Status(serial), "0") << "not fetched when the segment was due";
  for (Millis m : clock_.Sleeps()) EXPECT_EQ(m, Millis(100));
}

// A segment due only in an hour: the worker pauses the whole StatusPauseMinute (1 minute, so
// more than 60 whole seconds) and then fetches.
TEST_F(StatusPauseTest, ASegmentDueLaterThanThePauseWaitsForTheWholePause) {
  auto& s = Scenario({"--status-delay-ms", "0"});
  SPTAVREL_NEED_DB(s.db);
  s.AddPipe(kPipe, true, 1);
  std::string serial = SeedWaiting(s, 9, 3600);
  Start();
  ASSERT_TRUE(clock_.WaitParkedIn(1));
  MakeDue(s);
  ASSERT_TRUE(clock_.AdvanceToNextPause(Millis(60900)));
  EXPECT_EQ(s.ReportCode(serial), "-99999-") << "fetched before the pause was over";
  ASSERT_TRUE(clock_.AdvanceToNextPause(Millis(200)));
  EXPECT_EQ(s.Status(serial), "0");
}

// A segment archived while the worker pauses the whole 30 minutes (nothing waited), announced as
// the send side announces what it commits: it is asked about a second after the empty fetch.
// Unannounced, it would wait for the whole pause (StatusWorkerTest's
// PauseAfterAnEmptyFetchLastsWholeSecondsBeyondTheSetting).
TEST_F(StatusPauseTest, ASegmentArchivedDuringThePauseIsAskedAboutWithinASecond) {
  auto& s = Scenario({"--status-delay-ms", "0"});
  SPTAVREL_NEED_DB(s.db);
  s.AddPipe(kPipe, true, 30);
  Start();
  ASSERT_TRUE(clock_.WaitParkedIn(1));
  std::string serial = s.SeedAccepted("announced");
  NotifyStatusWaiting();
  ASSERT_TRUE(clock_.AdvanceToNextPause(Millis(800)));
  EXPECT_EQ(s.ReportCode(serial), "-99999-") << "woken within the first second";
  ASSERT_TRUE(clock_.AdvanceToNextPause(Millis(300)));
  EXPECT_EQ(s.Status(serial), "0") << "the wake-up did not end the pause";
}

}  // namespace
}  // namespace sptavrel::testing
