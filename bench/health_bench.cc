// /healthz round trips (connect, GET, the whole answer, close) on the metrics port's server, with
// 0 and 1,000 idle connections held open against it (opened again before every round, as an
// attacker would keep them coming). Reports the mean, the 99th percentile and the slowest.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "tests/fixtures/loopback_client.h"
#include "tools/smshost/bounded_http_server.h"

namespace sptavrel::host {
namespace {

int Connect(int port) { return testing::ConnectLoopback(port); }

bool Probe(int port) {
  int fd = Connect(port);
  if (fd < 0) return false;
  const char request[] = "GET /healthz HTTP/1.1\r\nConnection: close\r\n\r\n";
  send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
  char buf[512];
  std::string got;
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(fd);
  return got.rfind("HTTP/1.1 200", 0) == 0;
}

void BM_Healthz(benchmark::State& state) {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 8192);
  setrlimit(RLIMIT_NOFILE, &lim);
  std::atomic<bool> up{true};
  BoundedHttpServer server(
      "127.0.0.1", 0,
      {{"/healthz",
        [&] {
          return BoundedHttpServer::Reply{up ? 200 : 503, "text/plain", "ok\n"};
        },
        true}},
      {});
  const int idle = static_cast<int>(state.range(0));
  std::vector<int> held;
  std::vector<double> micros;
  int failed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (micros.size() % 100 == 0) {
      for (int fd : held) close(fd);
      held.clear();
      for (int i = 0; i < idle; ++i)
        if (int fd = Connect(server.Port()); fd >= 0) held.push_back(fd);
    }
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    failed += !Probe(server.Port());
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  for (int fd : held) close(fd);
  std::sort(micros.begin(), micros.end());
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.counters["max_us"] = micros.back();
  state.counters["failed"] = failed;
}
BENCHMARK(BM_Healthz)->Arg(0)->Arg(1000)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace sptavrel::host

BENCHMARK_MAIN();
