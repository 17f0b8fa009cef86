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

template <class Pred>
bool Eventually(Pred done, std::chrono::milliseconds timeout = 30000ms) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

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

TEST(SendExports, RunTheHostsWholeCycleThroughTheLoadedLibrary) {
  testing::FreshDatabase db;
  SPTAVREL_NEED_DB(db);
  testing::GatewaySim gateway({"--account", "user1:pass1:1000"});
  testing::TempDir home;
  ::setenv("SPTAVREL_HOME", home.Path().c_str(), 1);
  ::setenv("SPTAVREL_KEYFILE", (home.Path() + "/machine.key").c_str(), 1);
  testing::WriteFile(home.Path() + "/Tavrel.ini",
                     "[PipeSet1]\r\nPipeNo=3\r\nPipeName=Main\r\nDownWebAddresss=" + gateway.Url() +
                         "\r\nUseSendThread=1\r\nSendThreadCnt=1\r\nSendMobile=1\r\n"
                         "SendUnicom=1\r\nSendTelecom=1\r\nFetchPauseSecond=0\r\n"
                         "UserName=user1\r\nPassword=pass1\r\n");
  for (int i = 1; i <= 3; ++i)
    db.Exec(
        "INSERT INTO tsms_send (l_serialno, l_childpipe, c_mobile, c_content, l_carrier) "
        "VALUES (" +
        std::to_string(i) + ", 3, '1380013800" + std::to_string(i) + "', 'hello " +
        std::to_string(i) + "', 0)");
  testing::TestHost host(db.ConnInfo());
  {
    SendPlugin plugin;
    ASSERT_TRUE(plugin.Loaded());
    EXPECT_EQ(plugin.Count(), 0);
    EXPECT_EQ(plugin.IsRunning(), 0);
    plugin.Start(&host.ctx);
    ASSERT_TRUE(Eventually([&] { return plugin.IsStarting() == 0; }));
    plugin.FreeStarter();
    ASSERT_TRUE(Eventually([&] { return db.Scalar("SELECT count(*) FROM tsms_send") == "0"; }));
    EXPECT_EQ(plugin.Count(), 3);
    EXPECT_EQ(plugin.IsRunning(), 1);
    plugin.Free();
    EXPECT_EQ(plugin.IsRunning(), 1) << "a free while the worker runs does nothing";
    plugin.Stop();
    ASSERT_TRUE(Eventually([&] { return plugin.IsRunning() == 0; }));
    plugin.Free();
    EXPECT_EQ(plugin.Count(), 3) << "the last count, after the free";
  }
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM tsms_sent WHERE c_sprptcode = '-99999-'"), "3");
  EXPECT_TRUE(host.log.FileHas("Tavrel短信通道3发送线程1退出"));
  ::unsetenv("SPTAVREL_HOME");
  ::unsetenv("SPTAVREL_KEYFILE");
}

TEST(SendExports, UnloadWithAGroupLeftRunningStopsItsWorkersFirst) {
  testing::FreshDatabase db;
  SPTAVREL_NEED_DB(db);
  testing::GatewaySim gateway({"--account", "user1:pass1:1000"});
  testing::TempDir home;
  ::setenv("SPTAVREL_HOME", home.Path().c_str(), 1);
  ::setenv("SPTAVREL_KEYFILE", (home.Path() + "/machine.key").c_str(), 1);
  testing::WriteFile(home.Path() + "/Tavrel.ini",
                     "[PipeSet1]\r\nPipeNo=3\r\nPipeName=Main\r\nDownWebAddresss=" + gateway.Url() +
                         "\r\nUseSendThread=1\r\nSendThreadCnt=2\r\nSendMobile=1\r\n"
                         "FetchPauseSecond=0\r\nUserName=user1\r\nPassword=pass1\r\n");
  testing::TestHost host(db.ConnInfo());
  {
    SendPlugin plugin;
    ASSERT_TRUE(plugin.Loaded());
    plugin.Start(&host.ctx);
    ASSERT_TRUE(Eventually(
        [&] { return host.log.FileHas("Tavrel短信通道3短信发送线程1连接客服数据库成功！"); }));
    // Unloaded in the middle of the build: neither stop, wait nor free.
  }
  EXPECT_TRUE(host.log.FileHas("Tavrel短信通道3发送线程1退出"));
  // The second worker is either never started or stopped too; nothing runs on.
  size_t starts = 0, exits = 0;
  for (const std::string& m : host.log.FileMessages()) {
    starts += m.find("开始运行") != std::string::npos;
    exits += m.find("退出") != std::string::npos;
  }
  EXPECT_EQ(starts, exits);
  ::unsetenv("SPTAVREL_HOME");
  ::unsetenv("SPTAVREL_KEYFILE");
}

}  // namespace
}  // namespace sptavrel
