// The host's calls while the starter is still building the group, for ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "src/send/send_control.h"
#include "tests/send/send_rig.h"

namespace sptavrel {
namespace {

using testing::ClockPump;
using testing::SendRig;
using namespace std::chrono_literals;

// The simulator beside this binary is built with the same sanitizer. What it finds in its own
// HTTP library is not this test's subject and must not stop it in the middle of a batch.
const bool kQuietSimulator = [] {
  if (std::getenv("TSAN_OPTIONS") != nullptr) setenv("TSAN_OPTIONS", "report_bugs=0", 1);
  return true;
}();

class SendBuildRaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SPTAVREL_NEED_DB(rig.db);
    rig.AddPipe(1, 3);
    rig.AddPipe(2, 3, "user2", "pass2");
    for (int i = 1; i <= 30; ++i)
      rig.Enqueue(i, 1 + i % 2, "13800138000", "race " + std::to_string(i));
  }
  void TearDown() override {
    StopTavrelSendThread();
    SendRig::Eventually([] { return !TavrelSendThreadIsRunning(); });
    FreeTavrelSendThreadStartingThread();
    FreeTavrelSendThread();
  }
  // Host threads that poll the group until told to stop.
  std::vector<std::thread> Pollers(std::atomic<bool>& stop, std::atomic<long>& calls) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
      threads.emplace_back([&] {
        while (!stop.load()) {
          TavrelSendThreadIsRunning();
          GetTavrelSendCount();
          TavrelSendThreadIsStarting();
          calls.fetch_add(1);
        }
      });
    return threads;
  }

  SendRig rig;
  ClockPump pump{rig.clock};
};

TEST_F(SendBuildRaceTest, CountsAndRunningStateAreSafeWhileTheGroupGrows) {
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  StartTavrelSendThread(&rig.host->ctx, rig.clock);
  auto threads = Pollers(stop, calls);
  ASSERT_TRUE(SendRig::Eventually([] { return !TavrelSendThreadIsStarting(); }));
  FreeTavrelSendThreadStartingThread();
  ASSERT_TRUE(SendRig::Eventually([&] { return rig.QueueCount() == 0; }));
  stop.store(true);
  for (auto& t : threads) t.join();
  EXPECT_GT(calls.load(), 0);
  EXPECT_TRUE(TavrelSendThreadIsRunning());
  EXPECT_EQ(GetTavrelSendCount(), rig.ArchiveCount("c_spstatus = '0'"));
  EXPECT_EQ(rig.ArchiveCount("c_spstatus = '0'"), 30) << "the simulator accepted every segment";
}

TEST_F(SendBuildRaceTest, StopDuringTheBuildAlsoReachesTheWorkersStillToCome) {
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  StartTavrelSendThread(&rig.host->ctx, rig.clock);
  auto threads = Pollers(stop, calls);
  ASSERT_TRUE(SendRig::Eventually([&] { return rig.Logged("开始运行") >= 2; }));
  StopTavrelSendThread();
  ASSERT_TRUE(SendRig::Eventually([] { return !TavrelSendThreadIsStarting(); }));
  FreeTavrelSendThreadStartingThread();
  ASSERT_TRUE(SendRig::Eventually([] { return !TavrelSendThreadIsRunning(); }));
  stop.store(true);
  for (auto& t : threads) t.join();
  EXPECT_EQ(rig.Logged("开始运行"), rig.Logged("退出")) << "every started worker ended";
  EXPECT_LT(rig.Logged("开始运行"), 6) << "no new worker after the stop";
  FreeTavrelSendThread();
  EXPECT_FALSE(TavrelSendThreadIsRunning());
}

}  // namespace
}  // namespace sptavrel
