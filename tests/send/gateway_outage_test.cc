// A gateway that is away costs no message: the send worker against the simulator over real HTTP
// and a real database. "Not now" (503 with Retry-After, a refused connection) makes the pipe
// wait and probe, 1 s then twice as long each time up to the pipe's pause kept within 10 s and
// 60 s, with one line when it begins and one when it ends, and then the same segment goes first;
// a segment the gateway answers 500 three times is refused, and the rest go on; a call that gets
// no answer is archived as unknown and never sent again.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "src/contracts/send_outcome.h"
#include "src/send/send_state.h"
#include "src/send/send_thread.h"
#include "tests/send/send_rig.h"

namespace sptavrel {
namespace {

using testing::ClockPump;
using testing::SendRig;
using testing::SimFault;
using testing::WatchedEnv;
using namespace std::chrono_literals;

class GatewayOutageTest : public ::testing::Test {
 protected:
  GatewayOutageTest() : rig({"--account", "user1:pass1:100000"}) {}
  void SetUp() override { SPTAVREL_NEED_DB(rig.db); }
  ~GatewayOutageTest() override {
    if (!worker) return;
    worker->Terminate();
    while (worker->Running()) {
      rig.clock.Advance(1000ms);
      std::this_thread::sleep_for(1ms);
    }
  }
  void Start(Env& env, SendSettings settings) {
    worker = std::make_unique<TSendThread>(&rig.host->ctx, 1, 1, std::move(settings), env);
  }
  int Faults(const std::string& mode) { return std::stoi(rig.gateway->FaultCount(mode)); }
  // The times of the first `count` calls the gateway answered 503, each taken at the pause that
  // followed it; `n` is the next pause to let go.
  void TimesOf503(size_t count, size_t& n, std::vector<SteadyPoint>& times) {
    for (int seen = 0; times.size() < count; env.Finish(n++)) {
      auto sleep = env.WaitSleep(n);
      ASSERT_TRUE(sleep) << "no pause " << n;
      for (const int now = Faults("503"); seen < now; ++seen) times.push_back(sleep->SteadyAt);
    }
  }
  static std::vector<Millis> Gaps(const std::vector<SteadyPoint>& times) {
    std::vector<Millis> gaps;
    for (size_t i = 0; i + 1 < times.size(); ++i)
      gaps.push_back(std::chrono::duration_cast<Millis>(times[i + 1] - times[i]));
    return gaps;
  }
  // Lets the worker go on, pause by pause, until the archive holds `records`.
  void UntilArchived(int records, size_t& n) {
    while (rig.ArchiveCount() < records) {
      ASSERT_TRUE(env.WaitSleep(n)) << "the worker stopped pausing";
      env.Finish(n++);
    }
  }

  SendRig rig;
  WatchedEnv env{rig.clock};  // outlives the worker that sleeps in it
  std::unique_ptr<TSendThread> worker;
};

// Probes at 1, 2, 4, 8 and then every 10 s (FetchPauseSecond 0, kept at 10 s at least), the rows
// kept meanwhile; nothing archived while the gateway is away, and then every message once.
TEST_F(GatewayOutageTest, ThePipeWaitsAndProbesFurtherApartThenSendsTheSameSegmentFirst) {
  rig.AddPipe(1, 1)->FetchPauseSecond = 0;
  Start(env, rig.WorkerSettings());
  ASSERT_TRUE(env.WaitSleep(0));  // signed in, nothing queued
  rig.gateway->SetFault(SimFault("503"));
  rig.Enqueue(1, 1, "13800000001", "first");
  rig.Enqueue(2, 1, "13800000002", "second");
  env.Finish(0);
  std::vector<SteadyPoint> calls;  // the Send, then each probe
  size_t n = 1;
  ASSERT_NO_FATAL_FAILURE(TimesOf503(7, n, calls));
  EXPECT_EQ(rig.ArchiveCount(), 0) << "archived while the gateway was away";
  EXPECT_EQ(Gaps(calls), (std::vector<Millis>{1000ms, 2000ms, 4000ms, 8000ms, 10000ms, 10000ms}))
      << "the pauses before the probes";
  rig.gateway->ClearFault();
  ASSERT_NO_FATAL_FAILURE(UntilArchived(2, n));
  EXPECT_EQ(rig.ArchiveCount("c_spstatus = '0'"), 2);
  EXPECT_EQ(rig.db.Scalar("SELECT string_agg(l_serialno::text, ',' ORDER BY l_sendserial) FROM "
                          "tsms_sent"),
            "1,2")
      << "the segment the gateway could not take goes first";
  EXPECT_EQ(rig.gateway->Total("segments"), "2");
  EXPECT_EQ(rig.Logged("Tavrel通道1网关暂时不可用："), 1);
  EXPECT_EQ(rig.Logged("Tavrel通道1网关恢复可用 (the gateway was away for 45.0 s)"), 1);
  EXPECT_EQ(rig.Logged("发送短信到"), 0) << "a pause is not a refusal";
}

// A gateway that asks for time (503 with Retry-After: 7) is not asked again sooner, neither after
// the Send nor after a probe it answers so.
TEST_F(GatewayOutageTest, TheProbesWaitAsLongAsTheGatewaysRetryAfterAsks) {
  rig.AddPipe(1, 1)->FetchPauseSecond = 0;
  Start(env, rig.WorkerSettings());
  ASSERT_TRUE(env.WaitSleep(0));
  rig.gateway->SetFault(SimFault("503").RetryAfter(7));
  rig.Enqueue(1, 1, "13800000001", "first");
  env.Finish(0);
  std::vector<SteadyPoint> calls;
  size_t n = 1;
  ASSERT_NO_FATAL_FAILURE(TimesOf503(4, n, calls));
  EXPECT_EQ(Gaps(calls), (std::vector<Millis>{7000ms, 7000ms, 7000ms}))
      << "the pauses before the probes";
  rig.gateway->ClearFault();
  ASSERT_NO_FATAL_FAILURE(UntilArchived(1, n));
  EXPECT_EQ(rig.ArchiveCount("c_spstatus = '0'"), 1);
}

// A gateway whose sign-in answers while its Sends do not would be asked every second: an outage
// that begins soon after the last one ended takes up that one's backoff.
TEST_F(GatewayOutageTest, AGatewayThatAnswersTheProbeButNotTheSendsIsAskedFurtherApart) {
  rig.AddPipe(1, 1)->FetchPauseSecond = 0;
  Start(env, rig.WorkerSettings());
  ASSERT_TRUE(env.WaitSleep(0));
  rig.gateway->SetFault(SimFault("503").Op("Send"));
  rig.Enqueue(1, 1, "13800000001", "first");
  env.Finish(0);
  std::vector<SteadyPoint> sends;
  size_t n = 1;
  ASSERT_NO_FATAL_FAILURE(TimesOf503(7, n, sends));
  EXPECT_EQ(Gaps(sends), (std::vector<Millis>{1000ms, 2000ms, 4000ms, 8000ms, 10000ms, 10000ms}))
      << "the pauses before the Sends";
  EXPECT_EQ(rig.ArchiveCount(), 0);
  rig.gateway->ClearFault();
  ASSERT_NO_FATAL_FAILURE(UntilArchived(1, n));
  EXPECT_EQ(rig.ArchiveCount("c_spstatus = '0'"), 1);
}

// One message the gateway chokes on does not hold the pipe: its third 500, each after a probe
// found the gateway answering, is archived as a refusal, and the next message goes out.
TEST_F(GatewayOutageTest, ASegmentAnsweredHttp500ThreeTimesIsRefusedAndTheRestGoOn) {
  ClockPump pump(rig.clock);
  rig.AddPipe(1, 1)->FetchPauseSecond = 0;
  rig.gateway->SetFault(SimFault("500").Mobile("13800000001"));
  rig.Enqueue(1, 1, "13800000001", "chokes");
  rig.Enqueue(2, 1, "13800000002", "fine");
  Start(rig.clock, rig.WorkerSettings());
  ASSERT_TRUE(SendRig::Eventually([&] { return rig.QueueCount() == 0; }));
  EXPECT_EQ(Faults("500"), 3);
  EXPECT_EQ(rig.Archive(1).at(0).at("c_casue"), kThreeHttp500);
  EXPECT_EQ(rig.Archive(1).at(0).at("c_spstatus"), "1");
  EXPECT_EQ(rig.Archive(2).at(0).at("c_spstatus"), "0");
  EXPECT_EQ(rig.Logged("Tavrel通道1网关暂时不可用："), 2);
  EXPECT_EQ(rig.Logged(kThreeHttp500), 1);
}

// The workers of a pipe wait together: one line when the gateway goes and one when it is back,
// however many of them met it, and every message once afterwards. A gateway whose port is closed
// (connections refused) is away, not refusing the segments.
TEST(GatewayAwayTogetherTest, ThePipesWorkersWaitAsOneAndLoseNothing) {
  const SimFault faults[] = {SimFault("503"), SimFault("refuse").Ms(1500)};
  for (const SimFault& fault : faults) {
    SCOPED_TRACE(fault.mode);
    SendRig rig({"--account", "user1:pass1:100000"});
    SPTAVREL_NEED_DB(rig.db);
    ClockPump pump(rig.clock);
    rig.AddPipe(1, 3)->FetchPauseSecond = 0;
    auto enqueue = [&](int from, int to) {
      for (int i = from; i <= to; ++i)
        rig.Enqueue(i, 1, "138000000" + std::to_string(10 + i), "message " + std::to_string(i));
    };
    enqueue(1, 3);
    // The group's state, as the starter hands it to every worker of its pipes.
    const std::shared_ptr<SendState> state = SendState::Open();
    std::vector<std::unique_ptr<TSendThread>> workers;
    for (int n = 1; n <= 3; ++n) {
      workers.push_back(std::make_unique<TSendThread>(&rig.host->ctx, 1, n, rig.WorkerSettings(),
                                                      rig.clock, state));
    }
    ASSERT_TRUE(SendRig::Eventually([&] { return rig.ArchiveCount() == 3; }));
    rig.gateway->SetFault(fault);
    enqueue(4, 30);
    if (fault.mode == "503") {
      ASSERT_TRUE(SendRig::Eventually([&] { return rig.Logged("网关暂时不可用") > 0; }));
      std::this_thread::sleep_for(300ms);  // every worker meets it
      rig.gateway->ClearFault();
    }
    ASSERT_TRUE(SendRig::Eventually([&] { return rig.QueueCount() == 0; })) << rig.QueueCount();
    for (auto& w : workers) w->Terminate();
    workers.clear();
    EXPECT_EQ(rig.ArchiveCount(), 30);
    EXPECT_EQ(rig.ArchiveCount("c_spstatus = '0'"), 30) << "a segment archived as rejected";
    EXPECT_EQ(rig.gateway->Total("segments"), "30");
    EXPECT_EQ(rig.Logged("Tavrel通道1网关暂时不可用："), 1) << [&] {
      std::string all;
      for (const std::string& m : rig.Messages()) all += m + "\n";
      return all;
    }();
    EXPECT_EQ(rig.Logged("Tavrel通道1网关恢复可用 (the gateway was away for "), 1);
  }
}

// A gateway that is away when a worker starts is waited for as in the run: the worker does not
// end, and sends once it answers. One that refuses the account still ends it.
TEST_F(GatewayOutageTest, AWorkerThatStartsWhileTheGatewayIsAwayWaitsForIt) {
  ClockPump pump(rig.clock);
  rig.AddPipe(1, 1)->FetchPauseSecond = 0;
  rig.gateway->SetFault(SimFault("503").RetryAfter(3));
  rig.Enqueue(1, 1, "13800000001", "first");
  Start(rig.clock, rig.WorkerSettings());
  ASSERT_TRUE(SendRig::Eventually([&] { return Faults("503") >= 3; }));
  EXPECT_TRUE(worker->Running()) << "the worker ended while its gateway was away";
  EXPECT_EQ(rig.Logged("Tavrel通道1网关暂时不可用："), 1);
  rig.gateway->ClearFault();
  ASSERT_TRUE(SendRig::Eventually([&] { return rig.ArchiveCount() == 1; }));
  EXPECT_EQ(rig.ArchiveCount("c_spstatus = '0'"), 1);
  EXPECT_EQ(rig.Logged("Tavrel通道1网关恢复可用 (the gateway was away for "), 1);
}

TEST_F(GatewayOutageTest, AWorkerWhoseAccountIsRefusedAtTheStartEnds) {
  ClockPump pump(rig.clock);
  TTavrelSetItem* pipe = rig.AddPipe(1, 1);
  pipe->FetchPauseSecond = 0;
  pipe->Password.set("wrong");
  Start(rig.clock, rig.WorkerSettings());
  ASSERT_TRUE(SendRig::Eventually([&] { return !worker->Running(); }));
  EXPECT_GT(rig.Logged("获取用户信息出错"), 0);
  EXPECT_EQ(rig.Logged("网关暂时不可用"), 0);
}

// A call whose request was written and whose answer never came may have reached a phone: it is
// archived as unknown, never sent again, and the worker goes on.
TEST(GatewayNoAnswerTest, ACallWithoutAnAnswerIsArchivedAsUnknownAndNotSentAgain) {
  const struct {
    SimFault fault;
    const char* cause;  // the start of the archived cause
  } cases[] = {
      {SimFault("drop").Mobile("13800000001"), "outcome unknown: "},
      {SimFault("slow").Ms(1500).Mobile("13800000001"), "outcome unknown: no reply within 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault.mode);
    SendRig rig({"--account", "user1:pass1:100000"});
    SPTAVREL_NEED_DB(rig.db);
    ClockPump pump(rig.clock);
    rig.AddPipe(1, 1)->FetchPauseSecond = 0;
    SendSettings settings = rig.WorkerSettings();
    settings.Gateway.Call = 1000ms;
    rig.gateway->SetFault(c.fault);
    rig.Enqueue(1, 1, "13800000001", "no answer");
    rig.Enqueue(2, 1, "13800000002", "fine");
    {
      TSendThread worker(&rig.host->ctx, 1, 1, settings, rig.clock);
      ASSERT_TRUE(SendRig::Eventually([&] { return rig.QueueCount() == 0; }));
      worker.Terminate();
    }
    const std::string cause = rig.Archive(1).at(0).at("c_casue");
    EXPECT_EQ(cause.rfind(c.cause, 0), 0u) << cause;
    EXPECT_EQ(rig.Archive(1).at(0).at("c_spstatus"), "1");
    EXPECT_EQ(rig.Archive(2).at(0).at("c_spstatus"), "0");
    EXPECT_EQ(rig.ArchiveCount(), 2) << "nothing archived twice";
    EXPECT_EQ(rig.gateway->FaultCount(c.fault.mode), "1") << "the call was not made again";
  }
}

}  // namespace
}  // namespace sptavrel
