// The five status exports as the host drives them, in real time with small settings.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "src/common/service_log.h"
#include "src/status/status_control.h"
#include "tests/status/status_scenario.h"
#include "tests/status/worker_clock.h"

namespace sptavrel::testing {
namespace {

// Nothing listens on the discard port of the loopback.
constexpr const char* kNoServer = "host=127.0.0.1 port=9 dbname=none connect_timeout=2";
constexpr const char* kNoGateway = "http://127.0.0.1:9/tavrel";

std::vector<std::string> Lines(int pipe, std::initializer_list<const char*> formats) {
  std::vector<std::string> lines;
  for (const char* f : formats) lines.push_back(Format(f, pipe));
  return lines;
}

// A host without database or gateway: enough for the ways a run ends early.
class StatusExportsTest : public ::testing::Test {
 protected:
  // The members are initialized in the order of their declaration: config_ needs the path of
  // home_, and scoped_ needs config_. They are destroyed in reverse, so scoped_ goes before the
  // configuration it points to.
  StatusExportsTest()
      : host_(kNoServer), config_(home_.Path() + "/Tavrel.ini"), scoped_(&config_) {}
  // Runs even when an ASSERT left the test early, and before the members are destroyed, so no
  // worker outlives the host and configuration it was started with.
  void TearDown() override { FreeTavrelStatusThread(); }

  // Tests keep the returned pointer while they add further pipes, and read its Holders after the
  // run.
  TTavrelSetItem* AddPipe(int32_t pipe_no, bool use_status_thread) {
    TTavrelSetItem* item = config_.Sets.Add();
    item->PipeNo = pipe_no;
    item->DownWebAddresss.set(kNoGateway);
    item->UseStatusThread = use_status_thread;
    item->InDay = 7;
    return item;
  }
  // Waits for the run to end but does not free the worker. The caller must call
  // FreeTavrelStatusThread before another start can succeed. A failed ASSERT in here returns from
  // this helper, not from the test that called it.
  void RunToTheEnd() {
    StartTavrelStatusThread(&host_.ctx);
    ASSERT_TRUE(WaitFor([] { return !TavrelStatusThreadIsRunning(); }));
  }
  std::vector<std::string> Messages() { return host_.log.FileMessages(); }

  TestHost host_;
  TempDir home_;
  TTavrelConfig config_;
  ScopedConfig scoped_;
};

// The configured pipe 3 does not use the status thread, so no pipe is chosen and all three lines
// carry the number 0.
TEST_F(StatusExportsTest, WithoutAStatusPipeTheRunEndsAtOnceWithPipeZero) {
  AddPipe(3, false);
  RunToTheEnd();
  EXPECT_FALSE(TavrelStatusThreadIsStarting());
  EXPECT_EQ(Messages(), Lines(0, {"Tavrel通道%d状态线程开始运行",
                                  "Tavrel通道%d状态线程未找到相应的配置信息，即将退出",
                                  "Tavrel通道%d状态线程退出"}));
  FreeTavrelStatusThread();
  EXPECT_FALSE(TavrelStatusThreadIsRunning());
}

// The connection to kNoServer fails, which ends the run without a database. The error line is
// compared by its beginning, as the driver's own text follows it.
TEST_F(StatusExportsTest, OfTwoStatusPipesTheFirstIsServedAndHeldUntilFree) {
  AddPipe(3, false);
  TTavrelSetItem* first = AddPipe(7, true);
  TTavrelSetItem* second = AddPipe(9, true);
  RunToTheEnd();
  auto m = Messages();
  ASSERT_GE(m.size(), 4u);
  EXPECT_EQ(m[0], Format("Tavrel通道%d状态线程开始运行", 7));
  EXPECT_EQ(m[1], Format("Tavrel通道%d状态线程开始连接客服数据库...", 7));
  EXPECT_EQ(m[2].rfind(Format("Tavrel通道%d状态线程开始连接客服数据库出错：", 7), 0), 0u) << m[2];
  EXPECT_EQ(m.back(), Format("Tavrel通道%d状态线程退出", 7));
  for (const auto& line : m) EXPECT_EQ(line.find("通道9"), std::string::npos) << line;
  // The run has ended, but the worker still exists: its pipe cannot be removed yet.
  EXPECT_EQ(first->Holders.load(), 1);
  // Holding is limited to the pipe that is served: the second one also asks for a status thread
  // but stays unheld.
  EXPECT_EQ(second->Holders.load(), 0);
  FreeTavrelStatusThread();
  EXPECT_EQ(first->Holders.load(), 0);
}

// A start that fails must reset the starting flag, or the host would go on seeing a start in
// progress. The reason goes to the log file and, in the error colour, to the display.
TEST_F(StatusExportsTest, FailedStartIsLoggedAndLeavesNothingStarting) {
  AddPipe(7, true);
  host_.ctx.DataModule = nullptr;
  StartTavrelStatusThread(&host_.ctx);
  EXPECT_FALSE(TavrelStatusThreadIsStarting());
  EXPECT_FALSE(TavrelStatusThreadIsRunning());
  EXPECT_EQ(Messages(), std::vector<std::string>{
                            "Tavrel状态线程启动失败：the host context has no database connection"});
  auto shown = host_.log.TakeDisplay();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].Color, kColorError);
}

// The refusal depends on the worker existing, not on its running: the first run is already over.
// With 3 lines from that run, the refused start makes 4 and the run after Free makes 7.
TEST_F(StatusExportsTest, SecondStartWhileAWorkerExistsIsRefused) {
  AddPipe(3, false);
  RunToTheEnd();
  size_t lines = Messages().size();
  StartTavrelStatusThread(&host_.ctx);
  auto m = Messages();
  ASSERT_EQ(m.size(), lines + 1);
  EXPECT_EQ(m.back(), "Tavrel状态线程已经存在，不能再次启动");
  EXPECT_FALSE(TavrelStatusThreadIsStarting());
  FreeTavrelStatusThread();
  RunToTheEnd();  // after Free a new worker starts again
  EXPECT_EQ(Messages().size(), lines + 1 + 3);
}

TEST_F(StatusExportsTest, StopAndFreeWithoutAWorkerDoNothing) {
  StopTavrelStatusThread();
  FreeTavrelStatusThread();
  EXPECT_FALSE(TavrelStatusThreadIsRunning());
  EXPECT_FALSE(TavrelStatusThreadIsStarting());
  EXPECT_TRUE(Messages().empty());
}

// The silence is checked too: neither a context with another version number nor a null one may
// lead to a log line.
TEST_F(StatusExportsTest, ContextOfAnotherLayoutStartsNothing) {
  AddPipe(7, true);
  host_.ctx.InterfaceVersion = SPTAVREL_HOST_INTERFACE_VERSION + 1;
  StartTavrelStatusThread(&host_.ctx);
  StartTavrelStatusThread(nullptr);
  EXPECT_FALSE(TavrelStatusThreadIsStarting());
  EXPECT_FALSE(TavrelStatusThreadIsRunning());
  EXPECT_TRUE(Messages().empty());
}

// With a database and a gateway, the worker waits out its pause until the host stops it.
class StatusExportsLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scenario_ =
        std::make_unique<StatusScenario>(std::vector<std::string>{"--status-delay-ms", "0"});
  }
  // The worker goes before the host it logs to.
  void TearDown() override {
    // Tests that have freed the worker themselves come here as well, which relies on a free
    // without a worker doing nothing.
    FreeTavrelStatusThread();
    scenario_.reset();
  }
  std::unique_ptr<StatusScenario> scenario_;
};

TEST_F(StatusExportsLiveTest, StopThenPollThenFreeEndsWithTheExitLine) {
  StatusScenario& s = *scenario_;
  SPTAVREL_NEED_DB(s.db);
  s.AddPipe(5, true, 30);
  std::string serial = s.SeedAccepted("x");
  StartTavrelStatusThread(&s.host.ctx);
  EXPECT_TRUE(TavrelStatusThreadIsStarting());
  ASSERT_TRUE(WaitFor([&] { return s.Status(serial) == "0"; }));
  EXPECT_TRUE(TavrelStatusThreadIsRunning());
  // The starting flag stays true throughout the run, not just during the launch, and falls once
  // the worker has ended.
  EXPECT_TRUE(TavrelStatusThreadIsStarting());
  // Stop only asks the worker to end, so the host polls until it no longer runs and then frees it.
  StopTavrelStatusThread();
  ASSERT_TRUE(WaitFor([] { return !TavrelStatusThreadIsRunning(); }));
  EXPECT_FALSE(TavrelStatusThreadIsStarting());
  EXPECT_EQ(s.host.log.FileMessages().back(), "Tavrel通道5状态线程退出");
  FreeTavrelStatusThread();
}

TEST_F(StatusExportsLiveTest, FreeWhileRunningStopsTheWorkerAndWaitsForItsExitLine) {
  StatusScenario& s = *scenario_;
  SPTAVREL_NEED_DB(s.db);
  s.AddPipe(5, true, 30);
  StartTavrelStatusThread(&s.host.ctx);
  // Waiting for the connection line makes sure that Free meets a worker that is past its start and
  // really running.
  ASSERT_TRUE(
      WaitFor([&] { return s.host.log.FileHas("Tavrel通道5状态线程连接客服数据库成功！"); }));
  ASSERT_TRUE(TavrelStatusThreadIsRunning());
  FreeTavrelStatusThread();
  // Read straight after Free with no polling between them: the exit line must already be there
  // when Free returns.
  EXPECT_EQ(s.host.log.FileMessages().back(), "Tavrel通道5状态线程退出");
  EXPECT_FALSE(TavrelStatusThreadIsRunning());
  EXPECT_FALSE(TavrelStatusThreadIsStarting());
}

}  // namespace
}  // namespace sptavrel::testing
