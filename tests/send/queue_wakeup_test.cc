// A message queued while a send worker waits out its pause after an empty fetch leaves at once:
// the queue's insert notifies the pipe's channel, which the worker looks at in every step of its
// pause. The same once the server has restarted under the pausing worker: its new session listens
// again. The pause is FetchPauseSecond=300 and time is virtual; the server, the notices and the
// gateway simulator are real.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/db/db.h"
#include "src/contracts/host_database.h"
#include "tests/fixtures/own_server.h"
#include "tests/send/send_rig.h"

namespace sptavrel {
namespace {

using testing::OwnServer;
using testing::SendRig;
using testing::WatchedEnv;
using testing::WorkerRun;
using namespace std::chrono_literals;

// A worker of pipe 1 (FetchPauseSecond=300) and what it needs, stepped one pause at a time.
class Scene {
 public:
  Scene() : env(rig.clock) {}

  // Starts the worker and lets its first pauses pass: the rest after the empty fetch and a few
  // seconds of the pause.
  void IntoThePause() {
    rig.AddPipe(1, 1)->FetchPauseSecond = 300;
    worker = std::make_unique<WorkerRun>(rig, env, 1);
    for (n = 0; n < 30; ++n) {
      ASSERT_TRUE(env.WaitSleep(n)) << "no pause " << n;
      env.Finish(n);
    }
    ASSERT_TRUE(env.WaitSleep(n));
    EXPECT_EQ(env.WaitSleep(n)->Duration, 100ms) << "in the pause";
  }

  // Queues one message for pipe 1 and returns once its notice was sent (a listener of the test's
  // own has it), at the virtual time it was queued.
  SteadyPoint QueueOne() {
    db::Connection listener(rig.db.ConnInfo());
    listener.Listen(QueueChannel(1));
    listener.Open();
    const SteadyPoint at = rig.clock.SteadyNow();
    rig.Enqueue(1, 1, "13800000001", "wake up");
    EXPECT_TRUE(listener.WaitForNotification(10000ms)) << "the queue sent no notice";
    return at;
  }

  // Queues a message, then ends the worker's pauses one by one until the simulator has accepted
  // it; the virtual time that took, or nothing within 5 s. Each step leaves the notice a little
  // real time to reach the worker's socket.
  std::optional<Millis> QueuedUntilAccepted() {
    const SteadyPoint queued = QueueOne();
    for (; rig.clock.SteadyNow() - queued <= 5s; ++n) {
      if (rig.gateway->Total("segments") == "1")
        return std::chrono::duration_cast<Millis>(rig.clock.SteadyNow() - queued);
      std::this_thread::sleep_for(10ms);
      env.Finish(n);
      if (!env.WaitSleep(n + 1)) return std::nullopt;
    }
    return std::nullopt;
  }

  SendRig rig;
  WatchedEnv env;
  std::unique_ptr<WorkerRun> worker;
  size_t n = 0;  // the worker's current pause
};

TEST(QueueWakeUpTest, AMessageQueuedDuringThePauseIsAcceptedWithinASecond) {
  Scene scene;
  SPTAVREL_NEED_DB(scene.rig.db);
  scene.IntoThePause();
  const std::optional<Millis> took = scene.QueuedUntilAccepted();
  ASSERT_TRUE(took) << "the worker slept on";
  EXPECT_LT(*took, 1000ms);
  EXPECT_EQ(scene.rig.ArchiveCount(), 1);
}

// SPTAVREL_PG names another server until the scope ends, so that the fresh databases of the
// rig are made there.
class ServerInScope {
 public:
  explicit ServerInScope(const std::string& conninfo) {
    if (const char* value = std::getenv("SPTAVREL_PG")) before_ = value;
    setenv("SPTAVREL_PG", conninfo.c_str(), 1);
  }
  ~ServerInScope() {
    if (before_)
      setenv("SPTAVREL_PG", before_->c_str(), 1);
    else
      unsetenv("SPTAVREL_PG");
  }

 private:
  std::optional<std::string> before_;
};

TEST(QueueWakeUpTest, AfterTheServerRestartedAQueuedMessageStillWakesTheWorker) {
  OwnServer server;
  if (!server.Start()) {
    if (std::getenv("SPTAVREL_REQUIRE_PG")) FAIL() << server.Why();
    GTEST_SKIP() << server.Why();
  }
  ServerInScope on(server.ConnInfo());
  Scene scene;
  SPTAVREL_NEED_DB(scene.rig.db);
  scene.IntoThePause();
  ASSERT_TRUE(server.Run("restart"));
  // The worker meets the lost session in its next step, reconnects, fetches (nothing) and rests.
  for (size_t& n = scene.n;; ++n) {
    ASSERT_LT(n, 200u) << "the worker never came back";
    const auto sleep = scene.env.WaitSleep(n);
    ASSERT_TRUE(sleep);
    if (sleep->Duration == 200ms && scene.rig.Logged("重新连接客服数据库成功") == 1) break;
    scene.env.Finish(n);
  }
  scene.env.Finish(scene.n++);
  ASSERT_TRUE(scene.env.WaitSleep(scene.n));
  EXPECT_EQ(scene.env.WaitSleep(scene.n)->Duration, 100ms) << "in the pause again";
  const std::optional<Millis> took = scene.QueuedUntilAccepted();
  ASSERT_TRUE(took) << "the worker slept on: its new session does not listen";
  EXPECT_LT(*took, 1000ms);
  EXPECT_EQ(scene.rig.ArchiveCount(), 1);
}

}  // namespace
}  // namespace sptavrel
