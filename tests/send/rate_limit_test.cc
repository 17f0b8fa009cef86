// A rate-limited account, against the simulator's --rate-limit and a real PostgreSQL database.
// The limit counts real seconds, so this worker runs in real time: the first burst meets the
// limit, the worker waits out the hold (10 s), and from then on paces itself below the limit.
// The band is wide on purpose; the figure that matters is that nothing is refused or repeated.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "src/send/send_thread.h"
#include "tests/send/send_rig.h"

namespace sptavrel {
namespace {

using testing::SendRig;
using namespace std::chrono_literals;

constexpr int kLimit = 20;
constexpr int kMessages = 240;

TEST(RateLimitTest, ThroughputSettlesNearTheLimitWithNothingRejectedOrRepeated) {
  SendRig rig({"--account", "user1:pass1:100000", "--rate-limit", std::to_string(kLimit)});
  SPTAVREL_NEED_DB(rig.db);
  rig.AddPipe(1, 1)->FetchPauseSecond = 0;
  rig.db.Exec(
      "INSERT INTO tsms_send (l_serialno, l_pipe, l_childpipe, c_mobile, c_content, c_priority, "
      "d_createdate, c_addadvert, l_carrier) SELECT g, 44, 1, '138' || lpad(g::text, 8, '0'), "
      "'message ' || g, '1', now(), '0', 0 FROM generate_series(1, " +
      std::to_string(kMessages) + ") g");
  TSendThread worker(&rig.host->ctx, 1, 1, rig.WorkerSettings(), DefaultEnv());
  using Clock = std::chrono::steady_clock;
  ASSERT_TRUE(SendRig::Eventually([&] { return rig.ArchiveCount() >= 60; }, 60000ms));
  const Clock::time_point from = Clock::now();
  const int sent_from = std::stoi(rig.gateway->Total("segments"));
  ASSERT_TRUE(SendRig::Eventually([&] { return rig.ArchiveCount() >= 160; }, 60000ms));
  const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
  const double rate = (std::stoi(rig.gateway->Total("segments")) - sent_from) / seconds;
  ASSERT_TRUE(SendRig::Eventually([&] { return rig.QueueCount() == 0; }, 60000ms));
  worker.Terminate();
  std::printf("%.1f sends per second against a limit of %d, %s sends held\n", rate, kLimit,
              rig.gateway->Total("held").c_str());

  EXPECT_GE(rate, 0.5 * kLimit) << "held far below the limit";
  EXPECT_LE(rate, 1.25 * kLimit) << "past the limit";
  EXPECT_EQ(rig.gateway->Total("segments"), std::to_string(kMessages));
  EXPECT_EQ(rig.gateway->Total("distinctReferences"), std::to_string(kMessages));
  EXPECT_EQ(rig.gateway->Total("repeatedPairs"), "0");
  EXPECT_EQ(rig.gateway->Total("rejected"), "0");
  EXPECT_EQ(rig.ArchiveCount("c_spstatus = '0'"), kMessages);
  EXPECT_EQ(rig.db.Scalar("SELECT count(DISTINCT l_serialno) FROM tsms_sent"),
            std::to_string(kMessages));
  const int held = std::stoi(rig.gateway->Total("held"));
  EXPECT_GE(held, 1) << "the first burst met the limit";
  EXPECT_LE(held, 2) << "the pace keeps the worker below it";
  EXPECT_EQ(rig.Logged("账户暂停发送：rate limit exceeded"), held);
}

}  // namespace
}  // namespace sptavrel
