// What the starter builds from: pipes it holds while it reads them (so the dialog cannot free
// one under it), and sections that repeat a PipeNo, which get no workers. Also run under the
// AddressSanitizer preset, which reported the freed pipe being read.
#include <gtest/gtest.h>

#include "src/send/send_control.h"
#include "tests/send/send_rig.h"

namespace sptavrel {
namespace {

using testing::SendRig;
using namespace std::chrono_literals;

class SendBuildTest : public ::testing::Test {
 protected:
  void SetUp() override { SPTAVREL_NEED_DB(rig.db); }
  void TearDown() override {
    StopTavrelSendThread();
    SendRig::Eventually([&] {
      still.Advance(100ms);
      return !TavrelSendThreadIsRunning() && !TavrelSendThreadIsStarting();
    });
    FreeTavrelSendThreadStartingThread();
    FreeTavrelSendThread();
  }
  // Lets the build and the workers go on until `done` holds.
  bool RunUntil(const std::function<bool()>& done) {
    return SendRig::Eventually([&] {
      still.Advance(100ms);
      return done();
    });
  }

  SendRig rig;
  VirtualEnv still{VirtualEnv::LocalTime(2026, 12, 18, 9, 0, 0)};  // moves only when told
};

TEST_F(SendBuildTest, ThePipesTheStarterBuildsFromCannotBeRemovedUntilItIsDone) {
  rig.AddPipe(1, 1);
  rig.AddPipe(2, 1);
  rig.Enqueue(7, 2, "13800000001", "for the second pipe");
  StartTavrelSendThread(&rig.host->ctx, still);
  ASSERT_TRUE(still.WaitForSleepers(1));  // the first pipe's worker is started; the second waits
  EXPECT_FALSE(rig.config->Sets.Delete(1)) << "the dialog freed a pipe the starter reads";
  ASSERT_TRUE(RunUntil([] { return !TavrelSendThreadIsStarting(); }));
  FreeTavrelSendThreadStartingThread();
  ASSERT_TRUE(RunUntil([&] { return rig.QueueCount() == 0; }));
  EXPECT_EQ(rig.Archive(7).size(), 1u);
  StopTavrelSendThread();
  ASSERT_TRUE(RunUntil([] { return !TavrelSendThreadIsRunning(); }));
  FreeTavrelSendThread();
  EXPECT_TRUE(rig.config->Sets.Delete(1)) << "free again once nothing reads it";
}

TEST_F(SendBuildTest, ASectionRepeatingAPipeNoGetsNoWorkersAndIsLogged) {
  rig.AddPipe(1, 1);
  TTavrelSetItem* copy = rig.AddPipe(1, 2);
  copy->SectionName.set("PipeSet3");
  for (int i = 1; i <= 20; ++i) rig.Enqueue(i, 1, "1380000" + std::to_string(1000 + i), "m");
  StartTavrelSendThread(&rig.host->ctx, still);
  ASSERT_TRUE(RunUntil([] { return !TavrelSendThreadIsStarting(); }));
  FreeTavrelSendThreadStartingThread();
  ASSERT_TRUE(RunUntil([&] { return rig.QueueCount() == 0; }));
  EXPECT_EQ(rig.Logged("Tavrel.ini: PipeSet3 repeats PipeNo 1; it gets no send workers"), 1);
  EXPECT_EQ(rig.Logged("开始运行"), 1) << "only the first section's worker";
  EXPECT_EQ(rig.gateway->Total("segments"), "20");
  EXPECT_EQ(rig.gateway->Total("repeatedPairs"), "0");
}

}  // namespace
}  // namespace sptavrel
