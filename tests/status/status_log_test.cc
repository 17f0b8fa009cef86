// The status worker's lines of the statuses it is told go to the log a batch at a time, with one
// write, and none waits longer than a moment and the one call under way then.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/fixtures/log_fixture.h"
#include "tests/status/status_worker_fixture.h"

namespace sptavrel::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kToldLine[] = "状态线程获取短信发送状态成功";

int LinesIn(const std::vector<std::string>& writes, const std::string& text) {
  int lines = 0;
  for (const std::string& write : writes)
    for (size_t at = write.find(text); at != std::string::npos; at = write.find(text, at + 1))
      ++lines;
  return lines;
}

TEST_F(StatusWorkerTest, APageOfStatusesIsLoggedInOneWritePerBatch) {
  auto& s = Scenario({"--status-delay-ms", "0"});
  SPTAVREL_NEED_DB(s.db);
  s.AddPipe(kPipe, true);
  constexpr int kRows = 150;
  for (int i = 0; i < kRows; ++i) s.SeedAccepted("m" + std::to_string(i));
  WriteCounter counter(s.host.log.Log());
  Start();
  ASSERT_TRUE(DriveUntil([&] { return s.Awaiting().empty(); }));
  Stop();
  std::vector<std::string> told;
  for (std::string& write : counter.Writes())
    if (write.find(kToldLine) != std::string::npos) told.push_back(std::move(write));
  EXPECT_EQ(LinesIn(told, kToldLine), kRows);
  // 64, 64 and 22: the batches the statuses are written in.
  EXPECT_EQ(told.size(), 3u);
}

// The gateway takes a while over the second status: the first's line is written before the
// third is asked, not kept for the page's end.
TEST_F(StatusWorkerTest, TheLineOfAStatusWaitsAMomentAtMost) {
  auto& s = Scenario({"--status-delay-ms", "0"});
  SPTAVREL_NEED_DB(s.db);
  front_ = std::make_unique<GatewayFront>(s.sim.Url());
  s.AddPipe(kPipe, true)->DownWebAddresss.set(front_->Url());
  std::vector<std::string> refs;
  for (int i = 0; i < 3; ++i) {
    refs.push_back(s.SendThroughGateway("13900139000", "m" + std::to_string(i)));
    s.ArchiveAccepted(refs.back());
  }
  WriteCounter counter(s.host.log.Log());
  int told_at_second = -1, told_at_third = -1;
  front_->WhenStatusOf(refs[1], [&] {
    told_at_second = LinesIn(counter.Writes(), kToldLine);
    clock_.Virtual().Advance(100ms);
  });
  front_->WhenStatusOf(refs[2], [&] { told_at_third = LinesIn(counter.Writes(), kToldLine); });
  Start();
  ASSERT_TRUE(DriveUntil([&] { return s.Awaiting().empty(); }));
  Stop();
  EXPECT_EQ(told_at_second, 0) << "the first status's line was not kept for the batch";
  EXPECT_EQ(told_at_third, 2) << "the lines waited past their moment";
  EXPECT_EQ(LinesIn(counter.Writes(), kToldLine), 1);
}

}  // namespace
}  // namespace sptavrel::testing
