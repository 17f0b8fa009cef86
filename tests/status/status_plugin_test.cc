// The status exports as the host meets them: the built libSPTavrel.so, loaded with dlopen, its
// configuration read from a Tavrel.ini at load.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "tests/fixtures/plugin_library.h"
#include "tests/status/status_scenario.h"
#include "tests/status/worker_clock.h"

namespace sptavrel::testing {
namespace {

class Plugin : public PluginLibrary {
 public:
  Plugin() : PluginLibrary(RTLD_NOW | RTLD_LOCAL) {}
  void Start(THostContext* host) { Get<void(THostContext*)>("StartTavrelStatusThread")(host); }
  bool Starting() { return Get<uint8_t()>("TavrelStatusThreadIsStarting")() != 0; }
  bool Running() { return Get<uint8_t()>("TavrelStatusThreadIsRunning")() != 0; }
  void Stop() { Get<void()>("StopTavrelStatusThread")(); }
  void Free() { Get<void()>("FreeTavrelStatusThread")(); }
};

class StatusPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SPTAVREL_NEED_DB(s_.db);
    ::setenv("SPTAVREL_HOME", s_.home.Path().c_str(), 1);
    ::setenv("SPTAVREL_KEYFILE", (s_.home.Path() + "/machine.key").c_str(), 1);
    s_.AddPipe(5, true, 0);
    s_.config.Save();  // the password goes into the file protected, as the dialog writes it
  }
  void TearDown() override {
    ::unsetenv("SPTAVREL_HOME");
    ::unsetenv("SPTAVREL_KEYFILE");
  }
  std::unique_ptr<Plugin> Load() {
    auto plugin = std::make_unique<Plugin>();
    EXPECT_TRUE(plugin->Loaded()) << ::dlerror();
    return plugin;
  }
  std::string LastMessage() { return s_.host.log.FileMessages().back(); }

  StatusScenario s_{{"--status-delay-ms", "0"}};
};

TEST_F(StatusPluginTest, StartPollStopAndFreeInTheHostsOrder) {
  auto plugin = Load();
  ASSERT_TRUE(plugin->Loaded());
  std::string serial = s_.SeedAccepted("through the plug-in");
  plugin->Start(&s_.host.ctx);
  ASSERT_TRUE(WaitFor([&] { return s_.Status(serial) == "0"; }));
  EXPECT_TRUE(plugin->Running());
  EXPECT_TRUE(plugin->Starting());
  plugin->Stop();
  ASSERT_TRUE(WaitFor([&] { return !plugin->Running(); }));
  EXPECT_FALSE(plugin->Starting());
  EXPECT_EQ(LastMessage(), "Tavrel通道5状态线程退出");
  plugin->Free();
  plugin.reset();
  // Unloaded cleanly: a new load starts a new worker.
  plugin = Load();
  plugin->Start(&s_.host.ctx);
  EXPECT_TRUE(plugin->Starting());
  plugin->Free();
  EXPECT_EQ(LastMessage(), "Tavrel通道5状态线程退出");
}

TEST_F(StatusPluginTest, UnloadWithAWorkerLeftStopsItBeforeTheConfigurationGoes) {
  auto plugin = Load();
  ASSERT_TRUE(plugin->Loaded());
  plugin->Start(&s_.host.ctx);
  ASSERT_TRUE(
      WaitFor([&] { return s_.host.log.FileHas("Tavrel通道5状态线程连接客服数据库成功！"); }));
  plugin.reset();  // neither Stop nor Free
  EXPECT_EQ(LastMessage(), "Tavrel通道5状态线程退出");
}

}  // namespace
}  // namespace sptavrel::testing
