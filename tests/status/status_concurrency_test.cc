// The status exports called from several host threads while workers start, run and end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "src/status/status_control.h"
#include "tests/status/status_scenario.h"
#include "tests/status/worker_clock.h"

namespace sptavrel::testing {
namespace {

// Threads that keep asking what the host asks while the test drives the lifecycle.
class Pollers {
 public:
  // The threads use the members through `this` from the moment they are created, so the object
  // must stay in place until the destructor has joined them.
  explicit Pollers(int count) {
    for (int i = 0; i < count; ++i)
      threads_.emplace_back([this, i] {
        while (!done_.load()) {
          answers_ += TavrelStatusThreadIsRunning() + TavrelStatusThreadIsStarting();
          // One thread is enough to stop the worker; the others keep polling, so the stop runs
          // against concurrent queries.
          if (i == 0 && stop_too_.load()) StopTavrelStatusThread();
          std::this_thread::yield();
        }
      });
  }
  ~Pollers() {
    done_.store(true);
    for (auto& t : threads_) t.join();
  }
  void AlsoStop(bool on) { stop_too_.store(on); }

 private:
  // Declared before threads_, so the flags and the counter are initialized before a thread can
  // read them.
  std::atomic<bool> done_{false}, stop_too_{false};
  std::atomic<long> answers_{0};
  std::vector<std::thread> threads_;
};

TEST(StatusExportsConcurrency, PollingWhileShortRunsStartAndAreFreed) {
  StatusScenario s({"--status-delay-ms", "0"});
  s.AddPipe(3, false);
  Pollers pollers(3);
  for (int round = 0; round < 20; ++round) {
    StartTavrelStatusThread(&s.host.ctx);
    // Even rounds free a worker whose run has ended, odd rounds free it right after the start.
    // Both must leave the two flags false.
    if (round % 2 == 0) {
      ASSERT_TRUE(WaitFor([] { return !TavrelStatusThreadIsRunning(); }));
    }
    FreeTavrelStatusThread();  // odd rounds free a run that may still be going
    EXPECT_FALSE(TavrelStatusThreadIsRunning());
    EXPECT_FALSE(TavrelStatusThreadIsStarting());
  }
  // A run without a status pipe logs three lines (start, no configuration, exit), so 20 rounds
  // give 60. A run cut short by Free must therefore still log all three.
  EXPECT_EQ(s.host.log.FileMessages().size(), 20u * 3);
}

TEST(StatusExportsConcurrency, PollingAndStoppingALiveWorker) {
  StatusScenario s({"--status-delay-ms", "0"});
  SPTAVREL_NEED_DB(s.db);
  s.AddPipe(5, true, 0);
  std::vector<std::string> serials;
  for (int i = 0; i < 5; ++i) serials.push_back(s.SeedAccepted("m" + std::to_string(i)));
  {
    // The block joins the pollers before the results are checked, while the free inside it still
    // happens under polling.
    Pollers pollers(3);
    StartTavrelStatusThread(&s.host.ctx);
    ASSERT_TRUE(WaitFor([&] { return s.Awaiting().empty(); }));
    // Stopping is switched on only after no row awaits its outcome; an earlier stop could end the
    // worker with rows left over.
    pollers.AlsoStop(true);
    ASSERT_TRUE(WaitFor([] { return !TavrelStatusThreadIsRunning(); }));
    FreeTavrelStatusThread();
  }
  for (auto& serial : serials) EXPECT_NE(s.Status(serial), "");
  EXPECT_EQ(s.host.log.FileMessages().back(), "Tavrel通道5状态线程退出");
}

}  // namespace
}  // namespace sptavrel::testing
