// An account that cannot send holds its pipe instead of failing the queue: send workers against
// a real PostgreSQL database and the gateway simulator, in virtual time. The simulator's counts
// of accepted sends per distinct segment are held against the archive.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "src/send/send_thread.h"
#include "tests/send/send_rig.h"

namespace sptavrel {
namespace {

using testing::ClockPump;
using testing::SendRig;
using namespace std::chrono_literals;

const char kHeldLine[] = "Tavrel短信通道1短信发送线程1账户暂停发送：insufficient balance";

class AccountHoldTest : public ::testing::Test {
 protected:
  explicit AccountHoldTest(std::vector<std::string> gateway_args) : rig(std::move(gateway_args)) {}
  void SetUp() override {
    SPTAVREL_NEED_DB(rig.db);
    rig.host->ctx.Metrics = &metrics;
  }
  ~AccountHoldTest() override {
    for (auto& w : workers_) w->Terminate();
    workers_.clear();  // each waits for its thread; the pump keeps their pauses short
  }

  TSendThread* Start(int32_t pipe_no, int32_t thread_no = 1,
                     std::shared_ptr<SendState> state = nullptr) {
    workers_.push_back(std::make_unique<TSendThread>(&rig.host->ctx, pipe_no, thread_no,
                                                     rig.WorkerSettings(), rig.clock, state));
    return workers_.back().get();
  }
  // `count` one-segment messages for the pipe, serials from `first`.
  void Queue(int32_t pipe_no, int64_t first, int count) {
    rig.db.Exec(
        "INSERT INTO tsms_send (l_serialno, l_pipe, l_childpipe, c_mobile, c_content, "
        "c_priority, d_createdate, c_addadvert, l_carrier) SELECT g, 44, " +
        std::to_string(pipe_no) + ", '138' || lpad(g::text, 8, '0'), 'message ' || g, '1', " +
        "now(), '0', 0 FROM generate_series(" + std::to_string(first) + ", " +
        std::to_string(first + count - 1) + ") g");
  }
  int Queued(int32_t pipe_no) {
    return std::stoi(rig.db.Scalar("SELECT count(*) FROM tsms_send WHERE l_childpipe = " +
                                   std::to_string(pipe_no)));
  }
  int Archived(int32_t pipe_no, const std::string& where = "true") {
    return rig.ArchiveCount("l_childpipe = " + std::to_string(pipe_no) + " AND " + where);
  }
  std::string Account(int32_t pipe_no, const std::string& column) {
    return rig.db.Scalar("SELECT " + column +
                         " FROM tsms_pipe_account WHERE l_childpipe = " + std::to_string(pipe_no));
  }
  int GetInfoCalls(const std::string& user) {
    return std::stoi(rig.gateway->AccountField(user, "getInfoCalls"));
  }
  Millis VirtualSince(SteadyPoint from) {
    return std::chrono::duration_cast<Millis>(rig.clock.SteadyNow() - from);
  }

  SendRig rig;
  THostMetrics metrics;
  std::unique_ptr<ClockPump> pump;  // made by each test: the step sets how fast time runs
  std::vector<std::unique_ptr<TSendThread>> workers_;
};

class RunDryTest : public AccountHoldTest {
 protected:
  RunDryTest()
      : AccountHoldTest({"--account", "user1:pass1:500", "--account", "user2:pass2:100000"}) {}
};

// 2,000 messages on an account with a balance of 500: 500 are sent, none is archived as
// rejected, the pipe is held with one line while another pipe sends on, and once the balance is
// raised sending resumes at the next sign-in, within the pause, and every message goes once.
TEST_F(RunDryTest, TheHeldPipeSendsTheRestOnceToppedUpWhileAnotherPipeSendsThroughout) {
  rig.AddPipe(1, 1)->FetchPauseSecond = 0;  // the hold's pause is 10 s all the same
  rig.AddPipe(2, 1, "user2", "pass2")->FetchPauseSecond = 0;
  Queue(1, 1, 2000);
  pump = std::make_unique<ClockPump>(rig.clock);
  Start(1);
  Start(2);
  ASSERT_TRUE(SendRig::Eventually([&] { return metrics.ForPipe(1).Held.load(); }));
  EXPECT_EQ(rig.gateway->AccountField("user1", "segments"), "500");
  ASSERT_TRUE(SendRig::Eventually([&] { return Archived(1) == 500; }));
  EXPECT_EQ(Archived(1, "c_spstatus <> '0'"), 0) << "nothing archived as rejected";
  EXPECT_EQ(Queued(1), 1500);
  EXPECT_EQ(rig.gateway->Total("rejected"), "0");

  // Held: it signs in every pause and finds no balance; one line all the same.
  ASSERT_TRUE(SendRig::Eventually([&] { return GetInfoCalls("user1") >= 3; }));
  EXPECT_EQ(rig.Logged(kHeldLine), 1);
  EXPECT_EQ(Account(1, "b_held"), "t");
  EXPECT_EQ(Account(1, "c_cause"), "insufficient balance");
  EXPECT_EQ(Account(1, "c_balance"), "0");
  EXPECT_EQ(metrics.ForPipe(1).Balance.load(), 0);
  EXPECT_EQ(rig.gateway->AccountField("user1", "segments"), "500") << "no send while held";

  // The other pipe's account is funded: what is queued for it meanwhile goes out.
  Queue(2, 100001, 300);
  ASSERT_TRUE(SendRig::Eventually([&] { return Archived(2, "c_spstatus = '0'") == 300; }));
  EXPECT_TRUE(metrics.ForPipe(1).Held.load()) << "pipe 1 was held all the while";
  EXPECT_EQ(Account(2, "b_held"), "f");

  // Time stands still while the balance is raised, both workers parked in their pauses, so
  // that the sign-ins are counted from the top-up on.
  pump.reset();
  ASSERT_TRUE(rig.clock.WaitForSleepers(2));
  const int asked = GetInfoCalls("user1");
  const SteadyPoint raised = rig.clock.SteadyNow();
  rig.gateway->SetBalance("user1", 1500);
  pump = std::make_unique<ClockPump>(rig.clock);
  ASSERT_TRUE(SendRig::Eventually([&] { return rig.Logged("resumes sending") == 1; }));
  EXPECT_LE(VirtualSince(raised), 13000ms) << "within the 10 s pause";
  EXPECT_EQ(GetInfoCalls("user1"), asked + 1) << "the first sign-in after the top-up resumes";
  ASSERT_TRUE(SendRig::Eventually([&] { return Queued(1) == 0; }));

  EXPECT_EQ(Archived(1), 2000);
  EXPECT_EQ(Archived(1, "c_spstatus = '0' AND c_sprptcode = '-99999-'"), 2000);
  EXPECT_EQ(rig.db.Scalar("SELECT count(DISTINCT l_serialno) FROM tsms_sent WHERE "
                          "l_childpipe = 1"),
            "2000");
  EXPECT_EQ(rig.gateway->AccountField("user1", "segments"), "2000");
  EXPECT_EQ(rig.gateway->AccountField("user1", "distinctReferences"), "2000");
  EXPECT_EQ(rig.gateway->AccountField("user1", "repeatedPairs"), "0");
  EXPECT_EQ(rig.gateway->AccountField("user1", "held"), "1") << "one Send was held, no more";
  EXPECT_EQ(rig.Logged(kHeldLine), 1);
  EXPECT_EQ(rig.Logged("发送短信到"), 0) << "no segment was refused";
  EXPECT_EQ(Account(1, "b_held"), "f");
  EXPECT_EQ(Account(1, "c_cause"), "");
  EXPECT_FALSE(metrics.ForPipe(1).Held.load());
  EXPECT_EQ(workers_[0]->SentCount(), 2000);
}

// A stop while the account is held ends the worker within a step of its pause.
TEST_F(RunDryTest, AStopWhileHeldEndsTheWorker) {
  rig.gateway->SetBalance("user1", 0);
  rig.AddPipe(1, 1);
  Queue(1, 1, 3);
  pump = std::make_unique<ClockPump>(rig.clock);
  TSendThread* w = Start(1);
  ASSERT_TRUE(SendRig::Eventually([&] { return rig.Logged(kHeldLine) == 1; }));
  w->Terminate();
  ASSERT_TRUE(SendRig::Eventually([&] { return !w->Running(); }));
  EXPECT_EQ(rig.Logged("Tavrel短信通道1发送线程1退出"), 1);
  EXPECT_EQ(rig.ArchiveCount(), 0);
  EXPECT_EQ(Queued(1), 3);
  EXPECT_EQ(rig.gateway->Total("segments"), "0");
}

class LowBalanceTest : public AccountHoldTest {
 protected:
  LowBalanceTest() : AccountHoldTest({"--account", "user1:pass1:600"}) {}
};

// Two workers of one pipe read the balance at their sign-in and every 10 minutes; a balance under
// LowBalance is logged once per pipe and hour between them, never once per segment.
TEST_F(LowBalanceTest, TheLowBalanceLineComesOncePerPipeAndHour) {
  rig.host->ctx.LowBalance = 1000;
  rig.AddPipe(1, 2);
  Queue(1, 1, 200);
  auto state = SendState::Open();
  const SteadyPoint start = rig.clock.SteadyNow();
  pump = std::make_unique<ClockPump>(rig.clock, 1000ms);
  Start(1, 1, state);
  Start(1, 2, state);
  const char line[] = "Tavrel通道1账户余额不足：剩余";
  ASSERT_TRUE(SendRig::Eventually([&] { return Queued(1) == 0; }));
  struct Mark {
    std::chrono::minutes at;
    int lines;
  } marks[] = {{30min, 1}, {90min, 2}, {150min, 3}};
  for (const Mark& m : marks) {
    SCOPED_TRACE(m.at.count());
    ASSERT_TRUE(SendRig::Eventually([&] { return VirtualSince(start) >= m.at; }));
    EXPECT_EQ(rig.Logged(line), m.lines);
  }
  EXPECT_EQ(rig.Logged("Tavrel通道1账户余额不足：剩余600条"), 1) << "the first, at sign-in";
  EXPECT_EQ(rig.Logged("Tavrel通道1账户余额不足：剩余400条"), 2);
  // Each worker: its sign-in and one look every 10 minutes, at its next fetch.
  const int calls = GetInfoCalls("user1");
  EXPECT_GE(calls, 2 * 14);
  EXPECT_LE(calls, 2 * 17);
  EXPECT_EQ(rig.gateway->Total("segments"), "200");
  EXPECT_EQ(rig.ArchiveCount("c_spstatus = '0'"), 200);
  EXPECT_EQ(metrics.ForPipe(1).Balance.load(), 400);
  EXPECT_EQ(Account(1, "c_balance"), "400");
}

}  // namespace
}  // namespace sptavrel
