#include "bench/e2e/stage.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench/e2e/child_process.h"
#include "bench/e2e/cpu_set.h"
#include "bench/e2e/host_home.h"
#include "bench/e2e/message_load.h"
#include "bench/e2e/private_server.h"

namespace sptavrel::e2e {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTick = std::chrono::milliseconds(20);

std::atomic<bool> interrupted{false};

double SecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// How the archive grew, seen from outside by polling the highest l_sendserial (an index look-up,
// cheap enough to ask every tick; on a fresh database it counts the archived segments).
class ArchiveWatch {
 public:
  // Rows archived before (another pipe's, seeded) are left out: the watch counts from the top it
  // finds when it starts.
  explicit ArchiveWatch(const std::string& conninfo) : db_(conninfo) {
    db_.Open();
    base_ = Read();
  }
  void Tick() {
    int64_t top = Read() - base_;
    if (samples_.empty() || top != samples_.back().Top) samples_.push_back({Clock::now(), top});
  }
  bool Started() const { return Top() > 0; }
  int64_t Read() {
    return QueryNumber(db_, "SELECT coalesce(max(l_sendserial), 0) AS n FROM tsms_sent");
  }
  int64_t Top() const { return samples_.empty() ? 0 : samples_.back().Top; }
  // When the archive first held more than `share` of its final size.
  Clock::time_point Passed(double share) const {
    for (const Sample& s : samples_) {
      if (s.Top > share * Top()) return s.At;
    }
    return samples_.back().At;
  }
  Clock::time_point Last() const { return samples_.back().At; }

 private:
  struct Sample {
    Clock::time_point At;
    int64_t Top;
  };
  db::Connection db_;
  std::vector<Sample> samples_;
  int64_t base_ = 0;
};

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> WithStatusDelay(std::vector<std::string> args, int64_t delay_ms) {
  args.insert(args.end(), {"--status-delay-ms", std::to_string(delay_ms)});
  return args;
}

}  // namespace

void Interrupt() { interrupted = true; }
bool Interrupted() { return interrupted; }

bool AllWorkersStarted(const std::string& output_path, int32_t send_workers) {
  const std::string output = ReadWhole(output_path);
  int32_t sending = 0;
  bool status = false;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("开始运行") == std::string::npos) continue;
    if (line.find("短信发送线程") != std::string::npos) ++sending;
    if (line.find("状态线程") != std::string::npos) status = true;
  }
  return status && sending >= send_workers;
}


Stage::Stage(const RunConfig& config, bool held, int64_t status_delay_ms)
    : config_(config),
      sim_(WithStatusDelay(GatewayAccountArgs(config.Pipes), status_delay_ms)),
      db_(fresh_.ConnInfo()) {
  if (!fresh_.Available()) throw std::runtime_error(fresh_.Why());
  std::filesystem::create_directories(config.WorkDir);
  PinProcess(sim_.Pid(), config.SimCpus);
  db_.Open();
  SeedOtherPipe(db_, config.Archived, config.OtherQueued);
  LoadQueue(db_, BenchContentSettings(), {config.Messages, config.Pipes, held});
  if (config_.Server != nullptr) config_.Server->Pin();
}

std::string WriteHome(const RunConfig& config, const Stage& stage) {
  HostPlan plan;
  plan.Home = config.WorkDir + "/home";
  plan.ConnInfo = stage.ConnInfo();
  plan.GatewayUrl = stage.GatewayUrl();
  plan.Pipes = config.Pipes;
  plan.WorkersPerPipe = config.Workers / config.Pipes;
  plan.FetchMaxCnt = config.FetchMaxCnt;
  WriteHostHome(plan, BenchContentSettings());
  return plan.Home;
}

double Stage::ServerCpu() const { return config_.Server ? config_.Server->CpuSeconds() : 0; }

Figures Stage::Watch(ChildProcess& child, const std::function<bool()>& before_start) {
  Figures f;
  ArchiveWatch watch(ConnInfo());
  const double server_before = ServerCpu(), sim_before = ProcessCpuSeconds(sim_.Pid());
  auto deadline = Clock::now() + std::chrono::seconds(config_.TimeoutSeconds + 60);
  bool gate_open = false;
  while (!child.Poll()) {
    if (!gate_open) gate_open = before_start();
    watch.Tick();
    if (interrupted) {
      child.Kill();
      throw std::runtime_error("interrupted");
    }
    if (Clock::now() > deadline) {
      child.Kill();
      f.Problem = "time-out: the program was killed";
      break;
    }
    std::this_thread::sleep_for(kTick);
  }
  auto ended = Clock::now();
  watch.Tick();
  if (watch.Started()) {
    f.SendSeconds = SecondsBetween(watch.Passed(0), watch.Last());
    f.SteadySeconds = SecondsBetween(watch.Passed(0.1), watch.Passed(0.9));
    f.DrainSeconds = SecondsBetween(watch.Passed(0), ended);
  }
  f.CpuSeconds = child.CpuSeconds();
  // What the server's own processes spent: the pinned cores also run whatever else the machine
  // puts there (other builds and tests), which their busy time would count as the server's.
  f.ServerCpuSeconds = ServerCpu() - server_before;
  f.SimCpuSeconds = ProcessCpuSeconds(sim_.Pid()) - sim_before;
  f.PeakRssKiB = child.PeakRssKiB();
  Check(child, f);
  return f;
}

// Every message archived once, nothing left queued or waiting for its status.
void Stage::Check(const ChildProcess& child, Figures& f) {
  // The run's own rows: those of the other pipe (SeedOtherPipe) were there before it.
  const std::string own = " l_childpipe <> " + std::to_string(kOtherPipe);
  f.Messages =
      QueryNumber(db_, "SELECT count(DISTINCT l_serialno) AS n FROM tsms_sent WHERE" + own);
  f.Segments = QueryNumber(db_, "SELECT count(*) AS n FROM tsms_sent WHERE" + own);
  int64_t queued = QueryNumber(db_, "SELECT count(*) AS n FROM tsms_send WHERE" + own);
  int64_t waiting = QueryNumber(
      db_, "SELECT count(*) AS n FROM tsms_sent WHERE c_sprptcode = '-99999-' AND" + own);
  int64_t rejected = QueryNumber(db_,
                                 "SELECT count(*) AS n FROM tsms_sent WHERE c_spstatus = '1' "
                                 "AND c_sprptcode = '' AND" + own);
  std::string problem;
  if (child.ExitCode() != 0) problem += " exit code " + std::to_string(*child.ExitCode()) + ";";
  if (f.Messages != config_.Messages) problem += " archived " + std::to_string(f.Messages) + ";";
  if (queued != 0) problem += " " + std::to_string(queued) + " still queued;";
  if (waiting != 0) problem += " " + std::to_string(waiting) + " without status;";
  if (rejected != 0) problem += " " + std::to_string(rejected) + " rejected;";
  if (!problem.empty()) f.Problem += problem + " (output in " + config_.WorkDir + ")";
}

}  // namespace sptavrel::e2e
