// What `run` does with workers that end, step by step in time of the test's own making: a family
// of workers that reads as down, is stopped, freed and started again, as the exports would be.
#include "tools/smshost/supervisor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tools/smshost/health.h"

namespace sptavrel::host {
namespace {

using std::chrono::seconds;

// A family whose workers end as the test says: `Down` while they are down, `running` while any
// of them still runs. A start brings them up unless `fails_again`.
class FakeFamily : public WorkerFamily {
 public:
  explicit FakeFamily(std::string ended) : ended_(std::move(ended)) {}
  std::string Name() const override { return "the fakes"; }
  bool Built() override { return built; }
  std::vector<Shortfall> Down() override {
    if (!down) return {};
    return {{"pipe 1: 0 of 1 workers running", ended_}};
  }
  bool Running() override { return running; }
  void Stop() override { calls += "stop "; }
  void Free() override { calls += "free "; }
  void Start() override {
    calls += "start ";
    down = fails_again;
    running = !fails_again;
  }
  void EndNow() { down = true, running = false; }

  bool built = true, down = false, running = true, fails_again = true;
  std::string calls;

 private:
  std::string ended_;
};

class SupervisorTest : public ::testing::Test {
 protected:
  Supervisor Make(bool finishing = false) {
    return Supervisor([this](const std::string& line) { lines.push_back(line); }, finishing);
  }
  const Supervisor::Time t0{};
  std::vector<std::string> lines;
};

TEST_F(SupervisorTest, AnEndedFamilyIsStartedAgainAfterPausesOfFiveSecondsDoublingToFiveMinutes) {
  Supervisor s = Make();
  FakeFamily f("获取用户信息出错: connection refused.");
  s.Watch(f, t0);
  f.EndNow();
  Supervisor::Time now = t0;
  std::vector<int64_t> pauses;
  for (int restart = 0; restart < 8; ++restart) {
    s.Tick(now);  // notices the end
    const size_t told = lines.size();
    Supervisor::Time ended = now;
    while (f.calls.find("start") == std::string::npos) {
      now += seconds(1);
      s.Tick(now);
    }
    pauses.push_back(std::chrono::duration_cast<seconds>(now - ended).count());
    EXPECT_EQ(f.calls, "stop free start ");
    EXPECT_EQ(lines.size(), told) << "one line per restart, when the end is noticed";
    f.calls.clear();
  }
  EXPECT_EQ(pauses, (std::vector<int64_t>{5, 10, 20, 40, 80, 160, 300, 300}));
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0],
            "smshost: pipe 1: 0 of 1 workers running (last: 获取用户信息出错: connection "
            "refused.); starting the fakes again in 5 s");
  EXPECT_FALSE(s.GaveUp()) << "a service never gives up on an end a restart may mend";
}

TEST_F(SupervisorTest, APauseGoesBackToFiveSecondsOnceTheFamilyRanForFiveMinutes) {
  Supervisor s = Make();
  FakeFamily f("the database went away");
  s.Watch(f, t0);
  f.EndNow();
  s.Tick(t0);
  f.fails_again = false;
  s.Tick(t0 + seconds(5));  // started again, and up
  f.EndNow();
  s.Tick(t0 + seconds(6));
  EXPECT_NE(lines.back().find("again in 10 s"), std::string::npos) << lines.back();
  s.Tick(t0 + seconds(16));
  f.EndNow();
  s.Tick(t0 + seconds(16 + 300));
  EXPECT_NE(lines.back().find("again in 5 s"), std::string::npos) << lines.back();
}

// Healthy workers of the family finish their call before the family is freed.
TEST_F(SupervisorTest, WorkersStillRunningAreWaitedForBeforeTheFamilyIsFreed) {
  Supervisor s = Make();
  FakeFamily f("ended");
  s.Watch(f, t0);
  f.down = true;  // one pipe down, another still running
  s.Tick(t0);
  s.Tick(t0 + seconds(5));
  EXPECT_EQ(f.calls, "stop ");
  s.Tick(t0 + seconds(6));
  EXPECT_EQ(f.calls, "stop ");
  f.running = false;
  s.Tick(t0 + seconds(7));
  EXPECT_EQ(f.calls, "stop free start ");
}

TEST_F(SupervisorTest, NothingIsJudgedWhileTheFamilyIsBeingBuilt) {
  Supervisor s = Make();
  FakeFamily f("ended");
  s.Watch(f, t0);
  f.built = false;
  f.EndNow();
  s.Tick(t0 + seconds(30));
  EXPECT_TRUE(lines.empty());
  f.built = true;
  s.Tick(t0 + seconds(31));
  EXPECT_EQ(lines.size(), 1u);
}

TEST_F(SupervisorTest, AnotherProcessOnThisInstallationMakesItGiveUpAtOnce) {
  for (const char* ended :
       {"Tavrel通道1短信发送线程1获取待发短信出错,短信发送线程即将退出：holder 10.0.0.1/1/1 is "
        "in use by another session (backend 42, application sptavrel)",
        "Tavrel短信通道1短信发送线程1 cannot use its journal, so it sends nothing: "
        "/var/lib/sptavrel/state/send-1-1.journal is in use by another writer"}) {
    SCOPED_TRACE(ended);
    lines.clear();
    Supervisor s = Make();
    FakeFamily f(ended);
    s.Watch(f, t0);
    f.EndNow();
    s.Tick(t0);
    ASSERT_TRUE(s.GaveUp());
    EXPECT_EQ(f.calls, "") << "not started again";
    EXPECT_EQ(lines.back().rfind("smshost: giving up: the fakes cannot run here: ", 0), 0u)
        << lines.back();
  }
}

// A pipe's own settings are read when the library is loaded: no restart through the exports
// mends them. That pipe stays down, told once, while anything else still works.
TEST_F(SupervisorTest, APipeDownForItsSettingsStaysDownAndNothingLeftMakesItGiveUp) {
  Supervisor s = Make();
  FakeFamily broken("Tavrel短信通道2短信发送线程1 请先选择要发送的手机号码类型再发送短信！");
  FakeFamily fine("");
  s.Watch(broken, t0);
  s.Watch(fine, t0);
  broken.EndNow();
  for (int i = 0; i < 10; ++i) s.Tick(t0 + seconds(i * 60));
  EXPECT_EQ(broken.calls, "");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("a restart cannot mend this, so it stays down"), std::string::npos);
  EXPECT_FALSE(s.GaveUp());
  // The other family's workers end as their work does (it wants none any more): nothing is left
  // that can work.
  fine.running = false;
  s.Tick(t0 + seconds(700));
  ASSERT_TRUE(s.GaveUp());
  EXPECT_NE(s.GaveUp()->find("nothing is left that can work"), std::string::npos);
  FakeFamily settings_too("Tavrel通道3状态线程未找到相应的配置信息，即将退出");
  Supervisor alone = Make();
  alone.Watch(settings_too, t0);
  settings_too.EndNow();
  alone.Tick(t0);
  ASSERT_TRUE(alone.GaveUp());
  EXPECT_NE(alone.GaveUp()->find("nothing is left that can work"), std::string::npos);
}

// A run that is to end once drained cannot wait for ever: the third end in a row gives up.
TEST_F(SupervisorTest, AFinishingRunGivesUpOnTheThirdEndInARow) {
  Supervisor s = Make(/*finishing=*/true);
  FakeFamily f("获取用户信息出错: wrong password.");
  s.Watch(f, t0);
  f.EndNow();
  Supervisor::Time now = t0;
  for (int i = 0; i < 40 && !s.GaveUp(); ++i, now += seconds(1)) s.Tick(now);
  ASSERT_TRUE(s.GaveUp());
  EXPECT_EQ(f.calls, "stop free start stop free start ");
  EXPECT_NE(s.GaveUp()->find("ended 3 times in a row"), std::string::npos) << *s.GaveUp();
  EXPECT_LT(now - t0, seconds(20));
}

TEST(Health, ReasonsOneALineAndOkWhenThereAreNone) {
  std::vector<PipeWorkers> pipes(2);
  pipes[0].PipeNo = 1;
  pipes[1].PipeNo = 2;
  EXPECT_EQ(DecideHealth(pipes, {}, {}, 1000).Body, "ok\n");
  EXPECT_TRUE(DecideHealth(pipes, {}, {}, 1000).Ok);
  pipes[1].DatabaseAwaySince = 958;
  pipes[0].DatabaseAwaySince = 990;
  pipes[0].GatewayAwaySince = 993;
  pipes[0].GatewayCause = "HTTP 503\x1b[2J";
  const Health h = DecideHealth(
      pipes, {{"pipe 2: 0 of 4 send workers running", "cause\x1b[2J with \ncontrol bytes"}},
      {"the status worker: to be started again in 5 s"}, 1000);
  EXPECT_FALSE(h.Ok);
  EXPECT_EQ(h.Body,
            "the database has been away for 42 s\n"
            "pipe 1: its gateway has been away for 7 s (last: HTTP 503\\x1b[2J)\n"
            "pipe 2: 0 of 4 send workers running (last: cause\\x1b[2J with \\ncontrol bytes)\n"
            "the status worker: to be started again in 5 s\n");
}

TEST(Health, ThePlugInsCountsAreReadPerPipe) {
  THostMetrics m;
  TPipeMetrics& p3 = m.ForPipe(3);
  p3.SendWanted = 2;
  p3.SendRunning = 1;
  {
    std::lock_guard<std::mutex> lock(p3.EndedLock);
    p3.SendEnded = "last line";
  }
  m.ForPipe(1).StatusWanted = 1;
  const std::vector<PipeWorkers> w = ReadWorkers(m);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].PipeNo, 1);
  EXPECT_EQ(w[0].StatusWanted, 1);
  EXPECT_FALSE(w[0].SendDown());
  EXPECT_EQ(w[1].PipeNo, 3);
  EXPECT_TRUE(w[1].SendDown());
  EXPECT_EQ(w[1].SendEnded, "last line");
}

}  // namespace
}  // namespace sptavrel::host
