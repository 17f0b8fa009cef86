// The send exports as the host meets them: the built libSPTavrel.so loaded with dlopen, its
// Tavrel.ini read at load, real time with small settings, a real database and the simulator.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/fixtures/gateway_sim.h"
#include "tests/fixtures/host_fixture.h"
#include "tests/fixtures/log_fixture.h"
#include "tests/fixtures/pg_fixture.h"
#include "tests/fixtures/plugin_library.h"

namespace sptavrel {
namespace {

using namespace std::chrono_literals;

// Checks the condition before the deadline, so one that already holds passes even with a zero
// timeout, and one that comes true during the last 10 ms sleep still counts. A timeout gives
// false, not a failure, which is why callers wrap it in ASSERT_TRUE.
template <class Pred>
bool Eventually(Pred done, std::chrono::milliseconds timeout = 30000ms) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Each call looks its export up by name with a function type written out by hand, so a changed
// signature in the library has to be repeated here.
class SendPlugin : public testing::PluginLibrary {
 public:
  void Start(THostContext* host) { Get<void(THostContext*)>("StartTavrelSendThread")(host); }
  uint8_t IsStarting() { return Get<uint8_t()>("TavrelSendThreadIsStarting")(); }
  void FreeStarter() { Get<void()>("FreeTavrelSendThreadStartingThread")(); }
  uint8_t IsRunning() { return Get<uint8_t()>("TavrelSendThreadIsRunning")(); }
  int32_t Count() { return Get<int32_t()>("GetTavrelSendCount")(); }
  void Stop() { Get<void()>("StopTavrelSendThread")(); }
  void Free() { Get<void()>("FreeTavrelSendThread")(); }
};

// A home with one sending pipe 3 of `workers` workers, as the library reads it at load.
class SendExportsTest : public ::testing::Test {
 protected:
  // The variables must be set before a test constructs its SendPlugin, since the library reads its
  // settings as it loads.
  void SetUp() override {
    SPTAVREL_NEED_DB(db_);
    ::setenv("SPTAVREL_HOME", home_.Path().c_str(), 1);
    ::setenv("SPTAVREL_KEYFILE", (home_.Path() + "/machine.key").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("SPTAVREL_HOME");
    ::unsetenv("SPTAVREL_KEYFILE");
  }
  // Call this before constructing the SendPlugin; a file written later misses the load. The pipe
  // is number 3, so queued rows need l_childpipe 3 to be sent.
  void WritePipe(int workers) {
    testing::WriteFile(
        home_.Path() + "/Tavrel.ini",
        "[PipeSet1]\r\nPipeNo=3\r\nPipeName=Main\r\nDownWebAddresss=" + gateway_.Url() +
            "\r\nUseSendThread=1\r\nSendThreadCnt=" + std::to_string(workers) +
            "\r\nSendMobile=1\r\nSendUnicom=1\r\nSendTelecom=1\r\n"
            "FetchPauseSecond=0\r\nUserName=user1\r\nPassword=pass1\r\n");
  }

  // host_ is built from db_'s connection string, so db_ has to stay declared before it.
  testing::FreshDatabase db_;
  testing::GatewaySim gateway_{{"--account", "user1:pass1:1000"}};
  testing::TempDir home_;
  testing::TestHost host_{db_.ConnInfo()};
};

TEST_F(SendExportsTest, RunTheHostsWholeCycleThroughTheLoadedLibrary) {
  WritePipe(1);
  for (int i = 1; i <= 3; ++i)
    db_.Exec(
        "INSERT INTO tsms_send (l_serialno, l_childpipe, c_mobile, c_content, l_carrier) "
        "VALUES (" +
        std::to_string(i) + ", 3, '1380013800" + std::to_string(i) + "', 'hello " +
        std::to_string(i) + "', 0)");
  {
    // The inner scope unloads the library before the archive and the log file are checked.
    SendPlugin plugin;
    ASSERT_TRUE(plugin.Loaded());
    EXPECT_EQ(plugin.Count(), 0);
    EXPECT_EQ(plugin.IsRunning(), 0);
    plugin.Start(&host_.ctx);
    ASSERT_TRUE(Eventually([&] { return plugin.IsStarting() == 0; }));
    plugin.FreeStarter();
    ASSERT_TRUE(Eventually([&] { return db_.Scalar("SELECT count(*) FROM tsms_send") == "0"; }));
    EXPECT_EQ(plugin.Count(), 3);
    EXPECT_EQ(plugin.IsRunning(), 1);
    // Only a free that follows a stop and the end of the workers takes effect, so this early one
    // must leave IsRunning at 1.
    plugin.Free();
    EXPECT_EQ(plugin.IsRunning(), 1) << "a free while the worker runs does nothing";
    plugin.Stop();
    ASSERT_TRUE(Eventually([&] { return plugin.IsRunning() == 0; }));
    plugin.Free();
    EXPECT_EQ(plugin.Count(), 3) << "the last count, after the free";
  }
  EXPECT_EQ(db_.Scalar("SELECT count(*) FROM tsms_sent WHERE c_sprptcode = '-99999-'"), "3");
  EXPECT_TRUE(host_.log.FileHas("Tavrel短信通道3发送线程1退出"));
}

TEST_F(SendExportsTest, UnloadWithAGroupLeftRunningStopsItsWorkersFirst) {
  WritePipe(2);
  {
    SendPlugin plugin;
    ASSERT_TRUE(plugin.Loaded());
    plugin.Start(&host_.ctx);
    // The first worker's connection message proves that a worker exists before the scope ends and
    // the library is unloaded.
    ASSERT_TRUE(Eventually(
        [&] { return host_.log.FileHas("Tavrel短信通道3短信发送线程1连接客服数据库成功！"); }));
    // Unloaded in the middle of the build: neither stop, wait nor free.
  }
  EXPECT_TRUE(host_.log.FileHas("Tavrel短信通道3发送线程1退出"));
  // The second worker is either never started or stopped too; nothing runs on.
  size_t starts = 0, exits = 0;
  // A message adds at most one to each counter, so the totals agree whether one worker ran (1 and
  // 1) or both did (2 and 2).
  for (const std::string& m : host_.log.FileMessages()) {
    starts += m.find("开始运行") != std::string::npos;
    exits += m.find("退出") != std::string::npos;
  }
  EXPECT_EQ(starts, exits);
}

}  // namespace
}  // namespace sptavrel
