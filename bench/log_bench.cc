// Lines per second of the service log writers on a real file, beside the three write() calls per
// line that any writer of this log has to make.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "host/host_log.h"
#include "src/common/service_log.h"
#include "tests/fixtures/log_fixture.h"

namespace sptavrel {
namespace {

// Opened once in main, in a folder under /tmp (or $TMPDIR) that is removed at exit.
struct BenchLog {
  testing::TempDir dir;
  TServiceLog log;
  int raw_fd = -1;  // the baseline's file, opened like the log's
};
BenchLog* g_bench = nullptr;

std::string Message(int thread) {
  return "1号通道" + std::to_string(thread) + "号线程:短信提交成功,网关回复success;0;REF0000123456";
}

// Keeps the files and the display queue small between runs; the timed loop never sees this.
void ResetBetweenRuns(benchmark::State& state) {
  if (state.thread_index() != 0) return;
  host::FreeDisplayQueue(g_bench->log);
  std::lock_guard<std::mutex> lock(g_bench->log.FileLock);
  if (g_bench->log.LogFile.Handle >= 0) (void)ftruncate(g_bench->log.LogFile.Handle, 0);
  (void)ftruncate(g_bench->raw_fd, 0);
}

template <void (*Write)(TServiceLog*, std::string_view, Env&)>
void BM_Writer(benchmark::State& state) {
  std::string text = Message(state.thread_index());
  Env& env = DefaultEnv();
  for (auto _ : state) Write(&g_bench->log, text, env);
  state.SetItemsProcessed(state.iterations());
  ResetBetweenRuns(state);
}

void BM_ThreeWritesBaseline(benchmark::State& state) {
  std::string line = FormatLogStamp(DefaultEnv().Now()) + Message(state.thread_index());
  int fd = g_bench->raw_fd;
  for (auto _ : state) {
    benchmark::DoNotOptimize(write(fd, line.data(), line.size()));
    benchmark::DoNotOptimize(write(fd, "\r", 1));
    benchmark::DoNotOptimize(write(fd, "\n", 1));
  }
  state.SetItemsProcessed(state.iterations());
  ResetBetweenRuns(state);
}

BENCHMARK(BM_Writer<LogInfo>)->Name("LogInfo")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_Writer<LogDetail>)->Name("LogDetail")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_ThreeWritesBaseline)->Name("ThreeWrites")->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
}  // namespace sptavrel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  sptavrel::BenchLog bench;
  sptavrel::host::OpenHostLog(bench.log, {bench.dir.Path(), true, true, 100000});
  bench.raw_fd = open((bench.dir.Path() + "/baseline.log").c_str(),
                      O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (bench.log.LogFile.Handle < 0 || bench.raw_fd < 0) return 1;
  sptavrel::g_bench = &bench;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  sptavrel::host::CloseHostLog(bench.log);
  close(bench.raw_fd);
  return 0;
}
