#include "tools/smshost/run_command.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "host/log_retention.h"
#include "src/common/log_text.h"
#include "src/common/service_log.h"
#include "tools/smshost/banner.h"
#include "tools/smshost/check_command.h"
#include "tools/smshost/console.h"
#include "tools/smshost/exit_codes.h"
#include "tools/smshost/health.h"
#include "tools/smshost/metrics_server.h"
#include "tools/smshost/pipe_plan.h"
#include "tools/smshost/queue_queries.h"
#include "tools/smshost/replication_check.h"
#include "tools/smshost/service_notify.h"
#include "tools/smshost/status_line.h"
#include "tools/smshost/supervisor.h"
#include "tools/smshost/worker_family.h"

namespace sptavrel::host {
namespace {

using SteadyClock = std::chrono::steady_clock;

std::string LocalDay() { return sptavrel::host::LocalDay(std::chrono::system_clock::now()); }

class Runner {
 public:
  Runner(Plugin& plugin, HostSession& session, const Home& home, const RunOptions& options)
      : p_(plugin),
        s_(session),
        home_(home),
        o_(options),
        console_(stdout),
        supervisor_([this](const std::string& line) { HostLogInfo(s_.Log(), line); },
                    options.UntilDrained) {}

  int Run();

 private:
  void Pump() { console_.Show(DrainDisplayQueue(s_.Log())); }
  bool WaitTick(int millis);
  void ShowStatus();
  enum class Progress { Working, Drained, StatusesLeft };
  Progress Check();
  int GaveUp();
  int Watch();
  void StopAll();
  void WaitUntil(bool (*running)(Plugin&));
  void LogFindings(const Findings& found);
  void LogReplicationFinding();
  void RemoveOldLogs();
  bool StartMetrics();
  void UpdateHealth(bool stopping = false);
  void StartWorkers();
  std::string LastError() const { return console_.LastError(); }

  Plugin& p_;
  HostSession& s_;
  const Home& home_;
  const RunOptions& o_;
  Console console_;
  PipePlan plan_;
  bool stop_requested_ = false;
  std::unique_ptr<SendFamily> send_;
  std::unique_ptr<StatusFamily> status_;
  Supervisor supervisor_;
  HealthBoard health_;
  std::unique_ptr<MetricsServer> metrics_;
  StatusLine status_line_;
  std::string status_text_;
  int64_t first_serial_ = -1;  // archive rows above it were made during this run
  SteadyClock::time_point next_status_poll_{};
  std::string log_day_;
};

// Waits one tick for a signal: SIGHUP reopens the log files, SIGINT and SIGTERM ask for the stop
// (true).
bool Runner::WaitTick(int millis) {
  sigset_t set = RunSignals();
  timespec ts{millis / 1000, (millis % 1000) * 1000000L};
  int sig = sigtimedwait(&set, nullptr, &ts);
  if (sig == SIGHUP) {
    ReopenHostLog(s_.Log());
    HostLogInfo(s_.Log(), "smshost: log files opened again (SIGHUP)");
    return false;
  }
  return sig > 0;
}

// What /healthz answers and the metrics' workers_up say: the plug-in's counts of the workers and
// the database, and what the host itself is doing with them.
void Runner::UpdateHealth(bool stopping) {
  const auto now = SteadyClock::now();
  std::vector<Shortfall> down;
  std::vector<std::string> extra = supervisor_.Waiting(now);
  for (WorkerFamily* f :
       {static_cast<WorkerFamily*>(send_.get()), static_cast<WorkerFamily*>(status_.get())}) {
    if (f == nullptr) continue;
    if (!f->Built()) {
      extra.push_back(f->Name() + ": being started");
      continue;
    }
    for (Shortfall& s : f->Down()) down.push_back(std::move(s));
  }
  if (stopping) extra = {"stopping"};
  const auto wall = std::chrono::system_clock::now().time_since_epoch();
  health_.Set(DecideHealth(ReadWorkers(*s_.Metrics()), down, extra,
                           std::chrono::duration_cast<std::chrono::seconds>(wall).count()));
}

// The pipes whose workers wait for their gateway, as the plug-in's metrics tell them.
std::map<int32_t, StatusLine::Waiting> GatewaysWaiting(THostMetrics& metrics) {
  std::map<int32_t, StatusLine::Waiting> waiting;
  std::lock_guard<std::mutex> lock(metrics.Lock);
  for (TPipeMetrics& m : metrics.Pipes) {
    const int64_t micros = m.GatewayAwaySinceUnixMicros.load();
    if (micros <= 0) continue;
    const std::time_t t = static_cast<std::time_t>(micros / 1000000);
    std::tm local{};
    localtime_r(&t, &local);
    char since[16];
    std::strftime(since, sizeof since, "%H:%M:%S", &local);
    std::lock_guard<std::mutex> cause_lock(m.CauseLock);
    waiting[m.PipeNo] = {since, SafeLogText(m.GatewayCause)};
  }
  return waiting;
}

// Counts from the database every two seconds; the line is redrawn with them in between.
void Runner::ShowStatus() {
  auto now = SteadyClock::now();
  if (now >= next_status_poll_) {
    next_status_poll_ = now + std::chrono::seconds(2);
    try {
      s_.OpenDatabase();
      if (first_serial_ < 0) first_serial_ = LastArchiveSerial(s_.Db());
      CountsByPipe counts;
      for (const PlannedPipe& p : plan_.Pipes) counts[p.PipeNo];
      AddArchiveCounts(s_.Db(), first_serial_, counts);
      AddQueueDepthAndWaiting(s_.Db(), counts);
      status_text_ = status_line_.Next(counts, now, GatewaysWaiting(*s_.Metrics()));
      NotifyStatus(status_text_);
    } catch (const std::exception&) {
      s_.Db().Close();  // the line keeps its last counts; opened again at the next poll
    }
  }
  console_.Status("accepted " + std::to_string(p_.GetTavrelSendCount()) + " | " + status_text_ +
                  (p_.TavrelSendThreadIsRunning() ? " | sending" : "") +
                  (p_.TavrelStatusThreadIsRunning() ? " | collecting status" : ""));
}

Runner::Progress Runner::Check() {
  try {
    s_.OpenDatabase();
    if (TakeableRows(s_.Db(), plan_.Sending()) > 0) return Progress::Working;
    if (!plan_.Status || WaitingSegments(s_.Db(), plan_.InDay) == 0) return Progress::Drained;
    return Progress::StatusesLeft;
  } catch (const std::exception& e) {
    HostLogInfo(s_.Log(), std::string("smshost: drained test failed: ") + e.what());
    s_.Db().Close();  // opened again at the next test
    return Progress::Working;
  }
}

// The supervisor gave up: a service must not look healthy then, so the exit code lets its
// supervisor restart it, and the log says why.
int Runner::GaveUp() {
  Pump();
  if (o_.UntilDrained && status_ && !status_->Running() && Check() == Progress::StatusesLeft)
    HostLogInfo(s_.Log(),
                "smshost: queue drained, but the status worker has ended with statuses still "
                "to collect");
  return kExitFailed;
}

void Runner::WaitUntil(bool (*running)(Plugin&)) {
  while (running(p_)) {
    WaitTick(100);
    Pump();
  }
}

void Runner::StopAll() {
  UpdateHealth(/*stopping=*/true);
  NotifyStopping();
  HostLogInfo(s_.Log(), "smshost: stopping the workers");
  p_.StopTavrelSendThread();
  // A group that the supervisor was starting again: its starter ends first, as the exports want.
  WaitUntil([](Plugin& p) { return p.TavrelSendThreadIsStarting() != 0; });
  p_.FreeTavrelSendThreadStartingThread();
  WaitUntil([](Plugin& p) { return p.TavrelSendThreadIsRunning() != 0; });
  p_.FreeTavrelSendThread();
  p_.StopTavrelStatusThread();
  WaitUntil([](Plugin& p) { return p.TavrelStatusThreadIsRunning() != 0; });
  p_.FreeTavrelStatusThread();
  Pump();
  console_.EndStatus();
}

void Runner::RemoveOldLogs() {
  log_day_ = LocalDay();
  int removed = RemoveOldLogFiles(s_.Settings().Log.Folder, s_.Settings().KeepDays,
                                  std::chrono::system_clock::now());
  if (removed > 0)
    HostLogInfo(s_.Log(), "smshost: removed " + std::to_string(removed) +
                              " log file(s) older than " + std::to_string(s_.Settings().KeepDays) +
                              " days");
}

int Runner::Watch() {
  auto started = SteadyClock::now();
  auto last_drain_test = started - std::chrono::seconds(10);
  if (!send_ && !status_ && !o_.UntilDrained) {
    HostLogInfo(s_.Log(), "smshost: no pipe wants a send or a status worker: nothing to run");
    return kExitFailed;
  }
  while (true) {
    if (WaitTick(200)) return kExitOk;
    Pump();
    auto now = SteadyClock::now();
    supervisor_.Tick(now);
    UpdateHealth();
    ShowStatus();
    if (LocalDay() != log_day_) RemoveOldLogs();
    if (supervisor_.GaveUp()) return GaveUp();
    if (o_.TimeoutSeconds > 0 && now - started >= std::chrono::seconds(o_.TimeoutSeconds)) {
      HostLogInfo(s_.Log(), "smshost: time-out passed");
      return kExitTimeout;
    }
    if (o_.UntilDrained && now - last_drain_test >= std::chrono::milliseconds(500)) {
      last_drain_test = now;
      if (Check() == Progress::Drained) {
        HostLogInfo(s_.Log(), "smshost: queue drained and every status collected");
        return kExitOk;
      }
    }
  }
}

// The same findings as `smshost check` gives for the files, so that a typing error shows in the
// service's log too.
void Runner::LogFindings(const Findings& found) {
  for (const Finding& f : found) {
    if (f.Level == Severity::Error) LogError(&s_.Log(), "smshost check: " + Render(f));
    if (f.Level == Severity::Warning) HostLogInfo(s_.Log(), "smshost check: " + Render(f));
  }
}

// Whether a failover can repeat segments, once the packages were read (the database answers);
// a database that went away meanwhile is the workers' to report.
void Runner::LogReplicationFinding() {
  try {
    s_.OpenDatabase();
    LogFindings({ReplicationFinding(ReadReplicationState(s_.Db()))});
  } catch (const std::exception&) {
    s_.Db().Close();
  }
}

bool Runner::StartMetrics() {
  const auto& address = s_.Settings().Metrics;
  if (!address) return true;
  MetricsServer::Source source;
  source.Metrics = s_.Metrics();
  for (const PlannedPipe& p : plan_.Pipes)
    if (plan_.Find(p.PipeNo) == &p) source.Pipes.emplace_back(p.PipeNo, p.Name);
  source.ConnectionString = s_.Settings().ConnectionString;
  source.Health = &health_;
  try {
    metrics_ = std::make_unique<MetricsServer>(*address, std::move(source));
  } catch (const std::exception& e) {
    LogError(&s_.Log(), std::string("smshost: ") + e.what());
    Pump();
    return false;
  }
  HostLogInfo(s_.Log(), "smshost: metrics on " + metrics_->Url() + "/metrics and " +
                            metrics_->Url() + "/healthz");
  return true;
}

void Runner::StartWorkers() {
  THostContext* ctx = s_.Context();
  const auto last_error = [this] { return LastError(); };
  if (p_.CheckTavrelUseSendThread()) {
    send_ = std::make_unique<SendFamily>(p_, ctx, *s_.Metrics(), last_error);
    send_->Start();
    while (!send_->Built()) {
      // A stop reaches the group while it is built: its journal replay gives up waiting for a
      // database that is away, and no further worker starts.
      if (WaitTick(100) && !stop_requested_) {
        stop_requested_ = true;
        p_.StopTavrelSendThread();
      }
      Pump();
    }
    supervisor_.Watch(*send_, SteadyClock::now());
  }
  if (p_.CheckTavrelUseStatusThread()) {
    status_ = std::make_unique<StatusFamily>(p_, ctx, *s_.Metrics(), last_error);
    status_->Start();
    supervisor_.Watch(*status_, SteadyClock::now());
  }
}

int Runner::Run() {
  // The drained test runs on the loop that also takes the stop signals: a server that stopped
  // answering must not keep a SIGTERM waiting longer than this.
  s_.Db().SetCallTimeout(std::chrono::seconds(5));
  plan_ = ReadPlan(home_.TavrelIni());
  for (const std::string& line : BannerLines(home_, s_.Settings(), plan_))
    HostLogInfo(s_.Log(), line);
  LogFindings(CheckFiles(home_));
  RemoveOldLogs();
  Pump();
  if (p_.CheckTavrelVersion(0, s_.Context()) == 0) {
    Pump();
    std::fprintf(stderr,
                 "smshost: the database packages are too old (or unreadable); see the log\n");
    return kExitOldPackages;
  }
  LogReplicationFinding();
  Pump();
  if (!StartMetrics()) return kExitFailed;
  StartWorkers();
  UpdateHealth();
  NotifyReady();
  int code = stop_requested_ ? kExitOk : Watch();
  StopAll();
  metrics_.reset();
  console_.Say("smshost: " + std::to_string(p_.GetTavrelSendCount()) +
               " segments accepted by the gateway");
  return code;
}

}  // namespace

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

sigset_t RunSignals() {
  sigset_t set = StopSignals();
  sigaddset(&set, SIGHUP);
  return set;
}

int RunCommand(Plugin& plugin, HostSession& session, const Home& home, const RunOptions& options) {
  return Runner(plugin, session, home, options).Run();
}

}  // namespace sptavrel::host
