// The status worker's test fixture: a scenario (database, simulator, host), the worker on a
// virtual clock, and the log's lines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/common/service_log.h"
#include "src/common/untpub.h"
#include "src/status/status_thread.h"
#include "tests/status/gateway_front.h"
#include "tests/status/status_scenario.h"
#include "tests/status/worker_clock.h"

namespace sptavrel::testing {

inline constexpr int32_t kPipe = 5;
inline const char* const kNoStatusYet[] = {"--status-delay-ms", "3600000"};

class StatusWorkerTest : public ::testing::Test {
 protected:
  void TearDown() override { Stop(); }

  StatusScenario& Scenario(std::vector<std::string> sim_options) {
    scenario_.reset();  // its configuration scope ends before the next one begins
    scenario_ = std::make_unique<StatusScenario>(std::move(sim_options), clock_);
    return *scenario_;
  }
  void Start() {
    worker_ = std::make_unique<TStatusThread>(&scenario_->host.ctx, starting_, clock_);
  }
  // Ends the run the way the host does and waits for the exit line.
  void Stop() {
    if (!worker_) return;
    worker_->Terminate();
    EXPECT_TRUE(clock_.DriveUntil([&] { return !worker_->Running(); }));
    worker_.reset();
  }
  bool DriveUntil(const std::function<bool()>& done) { return clock_.DriveUntil(done); }

  std::vector<std::string> Messages() { return scenario_->host.log.FileMessages(); }
  int CountMessages(const std::string& text) {
    auto m = Messages();
    return static_cast<int>(std::count(m.begin(), m.end(), text));
  }
  int CountContaining(const std::string& text) {
    int n = 0;
    for (auto& m : Messages()) n += m.find(text) != std::string::npos;
    return n;
  }
  std::string Line(const char* format) { return Format(format, kPipe); }

  WorkerClock clock_;
  std::atomic<bool> starting_{true};
  std::unique_ptr<StatusScenario> scenario_;
  std::unique_ptr<GatewayFront> front_;
  std::unique_ptr<TStatusThread> worker_;
};

}  // namespace sptavrel::testing
