// The send worker against a real PostgreSQL database and the gateway simulator over HTTP, its
// pauses stepped one by one in virtual time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/text/text.h"
#include "src/send/send_thread.h"
#include "tests/send/send_rig.h"

namespace sptavrel {
namespace {

using testing::SendRig;
using testing::WatchedEnv;
using testing::WorkerRun;
using namespace std::chrono_literals;

bool WorkerEnded(TSendThread* w) {
  return SendRig::Eventually([&] { return !w->Running(); }, 30000ms);
}

class SendWorkerTest : public ::testing::Test {
 protected:
  explicit SendWorkerTest(std::vector<std::string> gateway_args = {"--account",
                                                                   "user1:pass1:100000"})
      : rig(std::move(gateway_args)) {}
  void SetUp() override { SPTAVREL_NEED_DB(rig.db); }
  void Start(int32_t pipe_no = 1, int32_t thread_no = 1) {
    worker = std::make_unique<WorkerRun>(rig, env, pipe_no, thread_no);
  }
  bool Ended() { return WorkerEnded(worker->operator->()); }
  // Waits for pause n and checks how long it is.
  WatchedEnv::Sleep Pause(size_t n, Millis expected) {
    auto sleep = env.WaitSleep(n);
    EXPECT_TRUE(sleep) << "no pause " << n;
    if (!sleep) return {};
    EXPECT_EQ(sleep->Duration, expected) << "pause " << n;
    return *sleep;
  }
  // Lets pauses pass until one of `duration` begins; returns its index.
  size_t PassUntil(Millis duration, size_t from) {
    for (size_t n = from;; ++n) {
      auto sleep = env.WaitSleep(n);
      if (!sleep) {
        ADD_FAILURE() << "the worker stopped pausing at " << n;
        return n;
      }
      if (sleep->Duration == duration) return n;
      env.Finish(n);
    }
  }
  // Whether the messages logged so far hold these texts, in this order.
  ::testing::AssertionResult LoggedInOrder(const std::vector<std::string>& texts) {
    auto messages = rig.Messages();
    size_t at = 0;
    for (const std::string& t : texts) {
      while (at < messages.size() && messages[at].find(t) == std::string::npos) ++at;
      if (at == messages.size()) {
        std::string all;
        for (auto& m : messages) all += "\n  " + m;
        return ::testing::AssertionFailure() << "missing or out of order: " << t << all;
      }
      ++at;
    }
    return ::testing::AssertionSuccess();
  }

  SendRig rig;
  WatchedEnv env{rig.clock};
  std::unique_ptr<WorkerRun> worker;
};

TEST_F(SendWorkerTest, EndsWithItsExitLineWhenAStartUpStepFails) {
  struct Case {
    const char* name;
    int32_t pipe_no;
    void (*setup)(SendRig&);
    std::vector<std::string> lines;
  } cases[] = {
      {"no configuration",
       9,
       [](SendRig&) {},
       {"Tavrel短信通道9短信发送线程1开始运行",
        "Tavrel短信通道9发送线程1未找到相应的配置信息，即将退出", "Tavrel短信通道9发送线程1退出"}},
      {"no carrier",
       1,
       [](SendRig& r) {
         auto* p = r.AddPipe(1, 1);
         p->SendMobile = p->SendUnicom = p->SendTelecom = false;
       },
       {"Tavrel短信通道1短信发送线程1开始运行",
        "Tavrel短信通道1短信发送线程1 请先选择要发送的手机号码类型再发送短信！",
        "Tavrel短信通道1发送线程1退出"}},
      {"account refused",
       1,
       [](SendRig& r) { r.AddPipe(1, 1, "user1", "wrong"); },
       {"Tavrel短信通道1短信发送线程1开始运行", "Tavrel短信通道1短信发送线程1开始连接客服数据库...",
        "Tavrel短信通道1短信发送线程1连接客服数据库成功！",
        "获取用户信息出错: ", "获取用户信息出错: ", "Tavrel短信通道1发送线程1退出"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendRig local;
    SPTAVREL_NEED_DB(local.db);
    WatchedEnv local_env{local.clock};
    c.setup(local);
    WorkerRun w(local, local_env, c.pipe_no);
    ASSERT_TRUE(WorkerEnded(w.operator->()));
    auto messages = local.Messages();
    size_t at = 0;
    for (const std::string& t : c.lines) {
      while (at < messages.size() && messages[at].find(t) == std::string::npos) ++at;
      ASSERT_LT(at, messages.size()) << "missing: " << t;
      ++at;
    }
    EXPECT_EQ(local_env.Count(), 0u) << "a failed start-up never pauses";
  }
}

TEST_F(SendWorkerTest, AccountErrorTextIsLoggedAsTheGatewayGaveIt) {
  rig.AddPipe(1, 1, "user1", "wrong");
  Start();
  ASSERT_TRUE(Ended());
  int lines = 0;
  for (const std::string& m : rig.Messages()) {
    if (m.rfind("获取用户信息出错: ", 0) != 0) continue;
    ++lines;
    EXPECT_EQ(m.back(), '.');
    EXPECT_EQ(m.find(';'), std::string::npos) << m;
    EXPECT_GT(m.size(), std::string("获取用户信息出错: .").size()) << "the gateway's text is in it";
  }
  EXPECT_EQ(lines, 2) << "error and detail writers both record it";
}

// The database goes away between construction and the run's own connection.
class GateEnv : public EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  TimePoint Now() override {
    if (std::this_thread::get_id() != main_) {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] { return open_; });
    }
    return EnvWrapper::Now();
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::thread::id main_ = std::this_thread::get_id();
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST_F(SendWorkerTest, DatabaseRefusingTheRunsConnectionIsLoggedAndEndsTheRun) {
  rig.AddPipe(1, 1);
  GateEnv gate(env);
  WorkerRun w(rig, gate, 1);
  try {
    rig.AllowConnections(false);
  } catch (...) {
    gate.Open();  // the worker must be able to end
    throw;
  }
  gate.Open();
  const bool ended = WorkerEnded(w.operator->());
  rig.AllowConnections(true);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(LoggedInOrder({"Tavrel短信通道1短信发送线程1开始连接客服数据库...",
                             "Tavrel短信通道1短信发送线程1开始连接客服数据库出错：",
                             "Tavrel短信通道1发送线程1退出"}));
  EXPECT_EQ(rig.Logged("获取用户信息出错"), 0) << "no gateway call without a database";
  EXPECT_EQ(rig.Logged("连接客服数据库成功"), 0);
}

TEST_F(SendWorkerTest, FetchesAgainOnceMoreWholeSecondsThanThePausePassedAfterAnEmptyFetch) {
  struct Case {
    int32_t pause_seconds;
    Millis expected;
  } cases[] = {{300, 301000ms}, {0, 1000ms}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pause_seconds);
    SendRig local({"--account", "user1:pass1:100000"});
    SPTAVREL_NEED_DB(local.db);
    WatchedEnv local_env{local.clock};
    local.AddPipe(1, 1)->FetchPauseSecond = c.pause_seconds;
    local.DropQueueWakeUp();  // no notice: the pause is the bound
    WorkerRun w(local, local_env, 1);
    auto first = local_env.WaitSleep(0);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->Duration, 200ms) << "rest after the empty fetch";
    local.Enqueue(1, 1, "13800000001", "hello");
    size_t n = 0;
    for (;; ++n) {
      auto s = local_env.WaitSleep(n);
      ASSERT_TRUE(s);
      if (n > 0 && s->Duration == 200ms) {
        // The next fetch happened just before this rest.
        EXPECT_EQ(s->At - first->At, c.expected);
        break;
      }
      if (n > 0) {
        ASSERT_EQ(s->Duration, 100ms) << "the pause goes in 100 ms steps";
      }
      EXPECT_EQ(local.ArchiveCount(), 0) << "nothing fetched during the pause";
      local_env.Finish(n);
    }
    EXPECT_EQ(local.ArchiveCount(), 1) << "the second fetch found the new message";
  }
}

// The pause after an empty fetch runs on the monotonic clock: the wall clock stepped back an hour
// and forward a day during it neither lengthens nor shortens it.
TEST_F(SendWorkerTest, AWallClockStepDuringThePauseNeitherLengthensNorShortensIt) {
  rig.AddPipe(1, 1);
  rig.DropQueueWakeUp();
  Start();
  auto first = Pause(0, 200ms);
  rig.Enqueue(1, 1, "13800000001", "hello");
  env.Finish(0);
  for (size_t n = 1;; ++n) {
    auto s = env.WaitSleep(n);
    ASSERT_TRUE(s);
    if (s->Duration == 200ms) {
      EXPECT_EQ(s->SteadyAt - first.SteadyAt, 301000ms);
      break;
    }
    if (n == 10) rig.clock.StepWallClock(-Millis(std::chrono::hours(1)));
    if (n == 1500) rig.clock.StepWallClock(Millis(std::chrono::hours(24)));
    env.Finish(n);
  }
  EXPECT_EQ(rig.ArchiveCount(), 1);
}

TEST_F(SendWorkerTest, FetchesAgain200MillisecondsAfterABatchWithoutThePause) {
  rig.AddPipe(1, 1);
  rig.Enqueue(1, 1, "13800000001", "first");
  rig.Enqueue(2, 1, "13800000002", "second");
  Start();
  auto after_batch = Pause(0, 200ms);
  EXPECT_EQ(rig.ArchiveCount(), 2);
  EXPECT_EQ(rig.QueueCount(), 0);
  env.Finish(0);
  auto after_empty = Pause(1, 200ms);  // a fetch came straight away, found nothing, rests
  EXPECT_EQ(after_empty.At - after_batch.At, 200ms);
  env.Finish(1);
  Pause(2, 100ms);  // now the empty fetch's pause
}

// A batch as large as FetchMaxCnt says more is queued: the next fetch follows without the rest,
// which comes only after the short batch that ends the queue.
TEST_F(SendWorkerTest, AFullBatchIsFollowedAtOnceByTheNextFetch) {
  rig.AddPipe(1, 1)->FetchMaxCnt = 2;
  for (int64_t serial = 1; serial <= 5; ++serial)
    rig.Enqueue(serial, 1, "1380000000" + std::to_string(serial),
                "message " + std::to_string(serial));
  Start();
  Pause(0, 200ms);
  EXPECT_EQ(rig.ArchiveCount(), 5) << "the worker rested after a full batch";
  EXPECT_EQ(rig.QueueCount(), 0);
}

// A fetch whose result lacks a column of the contract (one the worker only passes on) is the
// contract broken: the worker says which column and ends before it sends anything.
TEST_F(SendWorkerTest, AFetchWithoutAColumnOfTheContractEndsTheWorker) {
  rig.WrapFetch(
      "l_serialno bigint, c_mobile text, c_content text, c_priority text, c_addadvert text, "
      "l_archived integer, l_backendpid integer",
      "d.l_serialno, d.c_mobile, d.c_content, d.c_priority, d.c_addadvert, d.l_archived, "
      "d.l_backendpid");
  rig.AddPipe(1, 1);
  rig.Enqueue(1, 1, "13800000001", "never sent");
  Start();
  ASSERT_TRUE(Ended());
  EXPECT_EQ(rig.Logged("获取待发短信出错,短信发送线程即将退出：the fetch's result has no column "
                       "\"d_createdate\""),
            1);
  EXPECT_EQ(rig.gateway->Total("segments"), "0");
}

TEST_F(SendWorkerTest, StopDuringThePauseIsSeenWithinOneStep) {
  rig.AddPipe(1, 1);
  Start();
  env.WaitSleep(0);
  env.Finish(0);
  auto step = Pause(1, 100ms);
  (*worker)->Terminate();
  env.Finish(1);
  ASSERT_TRUE(Ended());
  EXPECT_EQ(env.Count(), 2u) << "no further pause after the stop";
  EXPECT_LE(rig.clock.Now() - step.At, 100ms);
  EXPECT_TRUE(LoggedInOrder({"Tavrel短信通道1发送线程1退出"}));
}

TEST_F(SendWorkerTest, ReconnectsAfterTheServerDroppedItsConnectionBetweenFetches) {
  rig.AddPipe(1, 1);
  Start();
  Pause(0, 200ms);
  ASSERT_GE(rig.db.TerminateBackends(), 1);
  rig.Enqueue(1, 1, "13800000001", "after the break");
  env.Finish(0);
  // The pause after the empty fetch comes first; the broken fetch follows it, then half a second
  // of 100 ms steps before the fetch after the reconnection, which works and sends the message.
  PassUntil(200ms, 1);
  EXPECT_TRUE(LoggedInOrder({"Tavrel通道1短信发送线程1同客服数据库的连接断开：",
                             "Tavrel通道1短信发送线程1重新连接客服数据库成功 (the database was "
                             "away for 0.5 s)"}));
  EXPECT_EQ(rig.ArchiveCount(), 1);
  EXPECT_EQ(rig.QueueCount(), 0);
}

// The attempts go on, further and further apart, for as long as the database stays away; the
// outage is one line, not one per attempt; a stop ends the wait within a step.
TEST_F(SendWorkerTest, KeepsTryingWhileTheDatabaseStaysDownUntilStopped) {
  THostMetrics metrics;
  rig.host->ctx.Metrics = &metrics;
  rig.AddPipe(1, 1)->FetchPauseSecond = 0;
  Start();
  Pause(0, 200ms);
  rig.AllowConnections(false);
  rig.db.TerminateBackends();
  env.Finish(0);
  const std::atomic<uint64_t>& attempts = metrics.ForPipe(1).Reconnections;
  std::vector<SteadyPoint> at;
  size_t n = 1;
  for (;; ++n) {
    auto step = env.WaitSleep(n);
    ASSERT_TRUE(step) << "the worker stopped pausing at " << n;
    if (attempts.load() > at.size()) at.push_back(step->SteadyAt);
    if (at.size() == 5) break;  // the worker stays in this step until the stop
    env.Finish(n);
  }
  for (size_t i = 1; i + 1 < at.size(); ++i)
    EXPECT_EQ(at[i + 1] - at[i], 2 * (at[i] - at[i - 1])) << "attempt " << i + 1;
  EXPECT_EQ(rig.Logged("同客服数据库的连接断开："), 1);
  EXPECT_TRUE((*worker)->Running());
  (*worker)->Terminate();
  env.Finish(n);
  const bool ended = Ended();
  rig.AllowConnections(true);
  ASSERT_TRUE(ended);
}

// A 150-character text: three segments of 65 + 65 + 20 with the (m/n) prefix.
std::string LongChinese() {
  std::string text;
  const char* words[] = {"尊敬的客户您好，", "您的订单已经发货。", "请注意查收！"};
  while (text::CharCount(text) < 150) text += words[text::CharCount(text) % 3];
  return text::CutToChars(text, 150);
}

// An account that runs dry holds the worker instead of failing the queue: the held segment is
// neither archived nor counted, and the worker asks the gateway again only once the pause
// (FetchPauseSecond, at least 10 s) has passed, in 100 ms steps, then goes on from that segment.
TEST_F(SendWorkerTest, AHeldSegmentIsNeitherArchivedNorCountedAndTheWorkerAsksAgainAfterThePause) {
  struct Case {
    int32_t pause_seconds;
    size_t steps;
  } cases[] = {{0, 100}, {12, 120}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pause_seconds);
    SendRig local({"--account", "user1:pass1:1"});
    SPTAVREL_NEED_DB(local.db);
    WatchedEnv local_env{local.clock};
    local.AddPipe(1, 1)->FetchPauseSecond = c.pause_seconds;
    local.Enqueue(1, 1, "13800000001", "accepted");
    local.Enqueue(2, 1, "13800000002", "held");
    WorkerRun w(local, local_env, 1);
    auto first = local_env.WaitSleep(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Duration, 100ms) << "the hold's first step";
    ASSERT_EQ(local.Archive(1).size(), 1u);
    EXPECT_TRUE(local.Archive(2).empty()) << "a held segment is not archived";
    EXPECT_EQ(local.QueueCount(2), 1);
    EXPECT_EQ(w->SentCount(), 1);
    EXPECT_EQ(local.Logged("Tavrel短信通道1短信发送线程1账户暂停发送：insufficient balance"), 1);
    EXPECT_EQ(local.Logged("发送短信到13800000002失败"), 0) << "a hold is not a refusal";
    for (size_t n = 0; n < c.steps; ++n) {
      auto step = local_env.WaitSleep(n);
      ASSERT_TRUE(step) << n;
      ASSERT_EQ(step->Duration, 100ms) << n;
      EXPECT_EQ(local.gateway->AccountField("user1", "getInfoCalls"), "1") << "asked early";
      local_env.Finish(n);
    }
    auto after = local_env.WaitSleep(c.steps);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->SteadyAt - first->SteadyAt, Millis(std::chrono::seconds(c.steps / 10)));
    EXPECT_EQ(local.gateway->AccountField("user1", "getInfoCalls"), "2");
    local.gateway->SetBalance("user1", 5);
    // The rest that ends the dropped batch, then the one after the batch fetched again.
    for (size_t n = c.steps, rests = 0; rests < 2; ++n) {
      auto s = local_env.WaitSleep(n);
      ASSERT_TRUE(s);
      if (s->Duration == 200ms) ++rests;
      local_env.Finish(n);
    }
    ASSERT_EQ(local.Archive(2).size(), 1u);
    EXPECT_EQ(local.Archive(2)[0].at("c_sprptcode"), "-99999-");
    EXPECT_EQ(local.gateway->Total("segments"), "2");
    EXPECT_EQ(local.gateway->Total("held"), "1");
  }
}

class SlowGatewayTest : public SendWorkerTest {
 protected:
  SlowGatewayTest() : SendWorkerTest({"--account", "user1:pass1:100000", "--latency-ms", "300"}) {}
};

// A stop is seen between two segments; the next run goes on from the first segment without an
// archive record, so the message ends whole and no segment is sent twice.
TEST_F(SlowGatewayTest, StopBetweenSegmentsLeavesTheRestToTheNextRunWhichGoesOnFromThere) {
  rig.AddPipe(1, 1);
  rig.Enqueue(1, 1, "13800000001", LongChinese());
  Start();
  // The first segment is with the gateway; its record may still wait in the archive's window.
  ASSERT_TRUE(SendRig::Eventually([&] { return rig.gateway->Total("segments") != "0"; }));
  (*worker)->Terminate();
  ASSERT_TRUE(Ended());
  const int archived = rig.ArchiveCount("l_serialno = 1");
  ASSERT_LT(archived, 3) << "the stop waited for the whole message";
  EXPECT_EQ(rig.db.Scalar("SELECT l_archived FROM tsms_send WHERE l_serialno = 1"),
            std::to_string(archived));
  worker.reset();

  Start();
  ASSERT_TRUE(SendRig::Eventually([&] { return rig.QueueCount(1) == 0; }));
  const auto rows = rig.Archive(1);
  ASSERT_EQ(rows.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rows[i].at("l_order"), std::to_string(i + 1));
  EXPECT_EQ(rig.gateway->Total("segments"), "3");
  EXPECT_EQ(rig.gateway->Total("repeatedPairs"), "0");
}

class SlowArchiveTest : public SlowGatewayTest {
 protected:
  // Starts a worker, queues one message and steps to the fetch that takes it; returns once its
  // segment is at the gateway (for 300 ms), with the index of the worker's next pause.
  size_t SegmentAtTheGateway(const std::string& text) {
    rig.AddPipe(1, 1)->FetchPauseSecond = 0;
    rig.DropQueueWakeUp();  // the fetch comes at the end of the pause, at a known step
    Start();
    auto rest = Pause(0, 200ms);
    rig.Enqueue(1, 1, "13800000001", text);
    env.Finish(0);
    // Pauses of 100 ms until one whole second has passed; the fetch follows the last one.
    size_t n = 1;
    for (;; ++n) {
      auto step = env.WaitSleep(n);
      if (!step) {
        ADD_FAILURE() << "no pause " << n;
        return n;
      }
      EXPECT_EQ(step->Duration, 100ms);
      env.Finish(n);
      if (step->At + step->Duration - rest.At >= 1000ms) break;
    }
    std::this_thread::sleep_for(100ms);
    return n + 1;
  }
  // Lets the worker's 100 ms steps pass until `total` has gone by; returns the next pause's index.
  size_t PassSteps(size_t n, Millis total) {
    for (Millis passed{0}; passed < total; passed += 100ms, ++n) {
      Pause(n, 100ms);
      env.Finish(n);
    }
    return n;
  }
};

TEST_F(SlowArchiveTest, ArchiveLostWithTheConnectionIsMadeAgainAfterReconnecting) {
  const size_t n = SegmentAtTheGateway("It's here");
  // The server drops the connection while the segment is at the gateway.
  ASSERT_GE(rig.db.TerminateBackends(), 1);
  // Half a second after the reconnection the archive is made again.
  Pause(PassSteps(n, 500ms), 200ms);
  EXPECT_TRUE(LoggedInOrder({"Tavrel通道1短信发送线程1客服数据库连接断开：",
                             "Tavrel通道1短信发送线程1重新连接客服数据库成功 (the database was "
                             "away for 0.5 s)"}));
  const auto rows = rig.Archive(1);
  ASSERT_EQ(rows.size(), 1u) << "the submitted segment kept its record";
  EXPECT_EQ(rows[0].at("c_content"), "It''s here");
  EXPECT_EQ(rows[0].at("c_sprptcode"), "-99999-");
  EXPECT_EQ(rig.QueueCount(), 0);
  EXPECT_EQ(rig.Logged("归档已发短信出错"), 0);
}

// While the database stays away the segment's record is tried again, 0.5 s doubling to 30 s
// apart, and the worker sends nothing else: a record that never arrived would leave the row to
// be handed out and sent again. The outage costs a line when it begins and one when it ends.
TEST_F(SlowArchiveTest, ArchiveWaitsForTheDatabaseSoTheSegmentIsNotSentTwice) {
  const size_t n = SegmentAtTheGateway("only once");
  rig.Enqueue(2, 1, "13800000002", "waits");
  rig.AllowConnections(false);
  ASSERT_GE(rig.db.TerminateBackends(), 1);
  const size_t next = PassSteps(n, 500ms + 1000ms + 2000ms);
  Pause(next, 100ms);
  rig.AllowConnections(true);
  Pause(PassSteps(next, 4000ms), 200ms);  // the batch is dropped after the reconnection
  const auto rows = rig.Archive(1);
  ASSERT_EQ(rows.size(), 1u) << "the submitted segment kept its record";
  EXPECT_EQ(rows[0].at("c_sprptcode"), "-99999-");
  EXPECT_TRUE(rig.Archive(2).empty()) << "nothing else was sent meanwhile";
  EXPECT_EQ(rig.Logged("Tavrel通道1短信发送线程1客服数据库连接断开："), 1);
  EXPECT_EQ(rig.Logged("Tavrel通道1短信发送线程1重新连接客服数据库成功 (the database was away "
                       "for "),
            1);
  EXPECT_EQ(rig.Logged("归档已发短信出错"), 0);
  EXPECT_EQ(rig.gateway->Total("segments"), "1");
  EXPECT_EQ(rig.gateway->Total("repeatedPairs"), "0");
}

// A stop while the database is away ends the attempts, so the host is never held by an outage;
// the reply stays in the journal and the next run archives it without sending it again.
TEST_F(SlowArchiveTest, StopWhileTheDatabaseIsAwayLeavesTheReplyToTheNextRun) {
  const size_t n = SegmentAtTheGateway("stopped");
  rig.AllowConnections(false);
  ASSERT_GE(rig.db.TerminateBackends(), 1);
  Pause(n, 100ms);
  (*worker)->Terminate();
  env.Finish(n);
  const bool ended = Ended();
  rig.AllowConnections(true);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(LoggedInOrder(
      {"Tavrel通道1短信发送线程1客服数据库连接断开：", "Tavrel短信通道1发送线程1退出"}));
  EXPECT_TRUE(rig.Archive(1).empty());
  EXPECT_EQ(rig.QueueCount(1), 1);
  worker.reset();

  Start();
  ASSERT_TRUE(SendRig::Eventually([&] { return rig.QueueCount(1) == 0; }));
  const auto rows = rig.Archive(1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("c_sprptcode"), "-99999-");
  EXPECT_EQ(rig.gateway->Total("segments"), "1") << "archived from the journal, not sent again";
}

}  // namespace
}  // namespace sptavrel
