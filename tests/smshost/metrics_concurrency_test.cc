// /metrics is rendered on the HTTP server's threads while the workers add to the counters and add
// pipes: the rendering reads the list under its lock and the entries as atomics.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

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
      }
    });
  }
  std::vector<std::thread> scrapers;
  std::atomic<int> renders{0};
  for (int s = 0; s < 2; ++s) {
    scrapers.emplace_back([&] {
      MetricsView view;
      view.Pipes = {{1, "Main"}};
      while (!stop.load()) {
        std::string text = RenderMetrics(metrics, view);
        EXPECT_NE(text.find("sptavrel_segments_accepted_total{pipe=\"1\"}"), std::string::npos);
        renders.fetch_add(1);
      }
    });
  }
  for (auto& t : workers) t.join();
  stop = true;
  for (auto& t : scrapers) t.join();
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
