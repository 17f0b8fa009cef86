// /metrics is rendered on the HTTP server's threads while the workers add to the counters and add
// pipes, start and end (with the line that tells why) and lose and find the database: the
// rendering reads the list under its lock, the entries as atomics and the end lines under their
// own lock; /healthz reads what the run loop decides meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "src/common/worker_presence.h"
#include "tools/smshost/health.h"
#include "tools/smshost/metrics.h"

namespace sptavrel::host {
namespace {

TEST(MetricsConcurrency, RenderingWhileWorkersCountAndAddPipes) {
  THostMetrics metrics;
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < 20000; ++i) {
        TPipeMetrics& p = metrics.ForPipe(1 + (i + w) % 8);  // pipes appear while others render
        p.Accepted.fetch_add(1);
        p.AddLatency(1000 * (i % 50));
        p.Balance.store(i);
        if (i % 100 == 0) {
          WorkerPresence presence(&p, WorkerPresence::Kind::Send);
          presence.Note("worker " + std::to_string(w) + " ended at " + std::to_string(i));
          p.DatabaseAway(i + 1);
          p.DatabaseBack();
        }
      }
    });
  }
  HealthBoard board;
  std::vector<std::thread> scrapers;
  std::atomic<int> renders{0};
  for (int s = 0; s < 2; ++s) {
    scrapers.emplace_back([&] {
      MetricsView view;
      view.Pipes = {{1, "Main"}};
      while (!stop.load()) {
        view.WorkersUp = board.Get().Ok;
        std::string text = RenderMetrics(metrics, view);
        EXPECT_NE(text.find("sptavrel_segments_accepted_total{pipe=\"1\"}"), std::string::npos);
        renders.fetch_add(1);
      }
    });
  }
  std::thread run_loop([&] {
    while (!stop.load()) board.Set(DecideHealth(ReadWorkers(metrics), {}, {}, 0));
  });
  for (auto& t : workers) t.join();
  stop = true;
  for (auto& t : scrapers) t.join();
  run_loop.join();
  for (const PipeWorkers& p : ReadWorkers(metrics)) {
    EXPECT_EQ(p.SendRunning, 0) << "pipe " << p.PipeNo;
    EXPECT_EQ(p.SendEnded.rfind("worker ", 0), 0u) << p.SendEnded;
    EXPECT_EQ(p.DatabaseAwaySince, 0);
  }
  EXPECT_GT(renders.load(), 0);
  MetricsView view;
  std::string text = RenderMetrics(metrics, view);
  uint64_t total = 0;
  for (int pipe = 1; pipe <= 8; ++pipe) total += metrics.ForPipe(pipe).Accepted.load();
  EXPECT_EQ(total, 80000u);
  EXPECT_NE(text.find("sptavrel_gateway_call_duration_seconds_count{pipe=\"8\"} 10000\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace sptavrel::host
