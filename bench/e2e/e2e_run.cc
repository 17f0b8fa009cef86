/*
 * Builds a Stage for each run, starts the program under test as a child pinned to config.Cpus, and
 * lets Stage::Watch produce the figures. The two runs differ in whether the queue starts held and
 * in what the callback given to Watch does.
 */
#include "bench/e2e/e2e_run.h"

#include <signal.h>

#include <string>

#include "bench/e2e/child_process.h"
#include "bench/e2e/message_load.h"
#include "bench/e2e/stage.h"
#include "tests/fixtures/pg_fixture.h"

namespace sptavrel::e2e {
namespace {

void OnInterrupt(int) { Interrupt(); }

}  // namespace

void InstallInterruptHandler() {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

Figures RunPipeline(const RunConfig& config) {
  Stage stage(config, /*held=*/true);
  const std::string home = WriteHome(config, stage);
  const std::string output = config.WorkDir + "/smshost.out";
  // Starting takes a second per worker before the time-out of the sending itself begins.
  const int32_t timeout = config.TimeoutSeconds + config.Workers + 5;
  ChildProcess host(
      testing::BuiltProgram("smshost"),
      {"--home", home, "run", "--until-drained", "--timeout", std::to_string(timeout)}, {},
      output, config.Cpus);
  return stage.Watch(host, [&] {
    // Rows are released only after the child's output shows the workers started; until then the
    // callback returns false.
    if (!AllWorkersStarted(output, config.Workers)) return false;
    ReleaseHeldRows(stage.Db());
    return true;
  });
}

Figures RunBaseline(const RunConfig& config) {
  Stage stage(config, /*held=*/false);
  ChildProcess loop(
      "/proc/self/exe",
      {"baseline", "--conninfo", stage.ConnInfo(), "--url", stage.GatewayUrl(), "--pipes",
       std::to_string(config.Pipes), "--workers", std::to_string(config.Workers),
       "--batch-pause-ms", std::to_string(config.BaselinePauseMs), "--fetch",
       std::to_string(config.FetchMaxCnt)},
      {}, config.WorkDir + "/baseline.out", config.Cpus);
  return stage.Watch(loop, [] { return true; });
}

}  // namespace sptavrel::e2e
