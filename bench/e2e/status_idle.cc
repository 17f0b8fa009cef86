/*
 * Measures the idle cost of smshost as the difference between two samples of running totals. A
 * Stage loads the queue and starts the simulator with a day-long status delay; smshost then sends
 * until the queue is empty, and only after that is the first sample taken, so that sending stays
 * out of the window. The second sample must come before smshost is told to stop, because its CPU
 * time is read through its pid. Both long waits go through SleepWatching, which notices an
 * interrupt or an early exit within about 20 ms.
 */
#include "bench/e2e/status_idle.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "bench/e2e/child_process.h"
#include "bench/e2e/cpu_set.h"
#include "bench/e2e/message_load.h"
#include "bench/e2e/stage.h"
#include "platform/text/text.h"

namespace sptavrel::e2e {
namespace {

using Clock = std::chrono::steady_clock;
// 86,400,000 ms. It has to outlast sending and the window together, or statuses would become ready
// while waiting is being measured.
constexpr int64_t kDayMs = 24LL * 3600 * 1000;

int64_t StatusCalls(const Stage& stage) {
  auto n = text::ParseInt64(stage.Sim().Total("getStatusCalls"));
  // Throws instead of returning 0, which would read as a worker that did not poll.
  if (!n) throw std::runtime_error("the simulator's stats hold no getStatusCalls");
  return *n;
}

// Sleeps in short steps, so that an interrupt ends the run at once. False when interrupted.
bool SleepWatching(std::chrono::milliseconds span, ChildProcess& host) {
  for (auto end = Clock::now() + span; Clock::now() < end;) {
    // False also means that smshost has exited; the caller asks Interrupted() to tell the two
    // apart.
    if (Interrupted() || host.Poll()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Waits until the queue is empty: every segment archived.
bool QueueDrained(Stage& stage, ChildProcess& host, int32_t timeout_seconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
  while (Clock::now() < deadline) {
    // Looks before it sleeps, so an empty queue costs no delay. Time-out, interrupt and early exit
    // all come back as false.
    if (QueryNumber(stage.Db(), "SELECT count(*) AS n FROM tsms_send") == 0) return true;
    if (!SleepWatching(std::chrono::milliseconds(100), host)) return false;
  }
  return false;
}

// Running totals and the moment they were read; only the difference of two samples means anything.
struct CpuSample {
  double Host, Cores, Sim;
  int64_t Polls;
  Clock::time_point At;
};

CpuSample Sample(const Stage& stage, const ChildProcess& host, const RunConfig& config) {
  // A braced list is evaluated left to right, so the clock is read last in both samples and the
  // delay of the reads largely cancels out.
  return {ProcessCpuSeconds(host.Pid()), CoresBusySeconds(config.Cpus),
          ProcessCpuSeconds(stage.Sim().Pid()), StatusCalls(stage), Clock::now()};
}

// For example, 10 s in which smshost spent 0.5 s and the pinned cores were busy for 0.8 s give
// HostCores 0.05 and ServerCores 0.03.
void Measure(const CpuSample& from, const CpuSample& to, IdleFigures& f) {
  f.WindowSeconds = std::chrono::duration<double>(to.At - from.At).count();
  f.WindowPolls = to.Polls - from.Polls;
  f.AllPolls = to.Polls;
  const double host = to.Host - from.Host;
  f.HostCores = host / f.WindowSeconds;
  // On pinned cores the server is what the cores spent beyond smshost.
  f.ServerCores = (to.Cores - from.Cores - host) / f.WindowSeconds;
  f.SimCores = (to.Sim - from.Sim) / f.WindowSeconds;
}

}  // namespace

IdleFigures RunStatusIdle(const RunConfig& config, int32_t idle_seconds) {
  // Without a core list there is no busy time from which to work out the server's share.
  if (config.Cpus.empty()) throw std::runtime_error("the idle status run wants pinned cores");
  Stage stage(config, /*held=*/false, kDayMs);
  const std::string home = WriteHome(config, stage);
  ChildProcess host(testing::BuiltProgram("smshost"), {"--home", home, "run"}, {},
                    config.WorkDir + "/smshost.out", config.Cpus);
  IdleFigures f;
  if (!QueueDrained(stage, host, config.TimeoutSeconds)) {
    f.Problem = "the queue was not sent (output in " + config.WorkDir + ")";
    return f;
  }
  // Counted before the window opens; it is the divisor of the polls-per-segment figures.
  f.Waiting =
      QueryNumber(stage.Db(), "SELECT count(*) AS n FROM tsms_sent WHERE c_sprptcode = '-99999-'");
  const CpuSample from = Sample(stage, host, config);
  const bool ran = SleepWatching(std::chrono::seconds(idle_seconds), host);
  const CpuSample to = Sample(stage, host, config);
  Measure(from, to, f);
  host.Terminate();
  if (!host.Wait(std::chrono::seconds(30))) f.Problem += " smshost did not stop on SIGTERM;";
  if (!ran) f.Problem += Interrupted() ? " interrupted;" : " smshost ended early;";
  return f;
}

}  // namespace sptavrel::e2e
