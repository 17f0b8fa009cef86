#include "tools/smshost/run_command.h"

#include <signal.h>

#include <chrono>
#include <cstdio>

#include "src/config/tavrel_config.h"
#include "tools/smshost/console.h"
#include "tools/smshost/queue_queries.h"

namespace sptavrel::host {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The pipes as the workers will see them, for the drained test.
struct PipePlan {
  std::vector<SendingPipe> Sending;
  bool Status = false;
  int32_t InDay = 7;
};

PipePlan ReadPlan(const std::string& ini_path) {
  PipePlan plan;
  TTavrelConfig config(ini_path);
  bool status_found = false;
  for (TTavrelSetItem* p : config.Sets.Snapshot()) {
    if (p->UseSendThread && p->SendThreadCnt > 0) {
      SendingPipe s;
      s.PipeNo = p->PipeNo;
      if (p->SendMobile) s.Carriers.push_back(0);
      if (p->SendUnicom) s.Carriers.push_back(1);
      if (p->SendTelecom) s.Carriers.push_back(2);
      plan.Sending.push_back(std::move(s));
    }
    if (p->UseStatusThread && !status_found) {
      status_found = plan.Status = true;
      plan.InDay = p->InDay;
    }
  }
  return plan;
}

// Waits one tick for SIGINT or SIGTERM; true when one arrived.
bool WaitTick(int millis) {
  sigset_t set = StopSignals();
  timespec ts{millis / 1000, (millis % 1000) * 1000000L};
  return sigtimedwait(&set, nullptr, &ts) > 0;
}

class Runner {
 public:
  Runner(Plugin& plugin, HostSession& session, const RunOptions& options)
      : p_(plugin), s_(session), o_(options), console_(stdout) {}

  int Run();

 private:
  void Pump() { console_.Show(DrainDisplayQueue(s_.Log())); }
  void ShowStatus() {
    console_.Status("sent " + std::to_string(p_.GetTavrelSendCount()) + " segments" +
                    (p_.TavrelSendThreadIsRunning() ? ", sending" : "") +
                    (p_.TavrelStatusThreadIsRunning() ? ", collecting status" : ""));
  }
  enum class Progress { Working, Drained, StatusGone };
  Progress Check();
  int SendWorkersEnded();
  bool Drained() { return Check() == Progress::Drained; }
  int Watch();
  void StopAll();
  void WaitUntil(bool (*running)(Plugin&));

  Plugin& p_;
  HostSession& s_;
  const RunOptions& o_;
  Console console_;
  PipePlan plan_;
  bool stop_requested_ = false;
  bool send_wanted_ = false;
};

Runner::Progress Runner::Check() {
  try {
    s_.OpenDatabase();
    if (TakeableRows(s_.Db(), plan_.Sending) > 0) return Progress::Working;
    if (!plan_.Status || WaitingSegments(s_.Db(), plan_.InDay) == 0) return Progress::Drained;
    // Nobody collects the statuses once the status worker has ended (a refused account, a lost
    // gateway at its start): waiting for them would only run into the time-out.
    return p_.TavrelStatusThreadIsRunning() ? Progress::Working : Progress::StatusGone;
  } catch (const std::exception& e) {
    HostLogInfo(s_.Log(), std::string("smshost: drained test failed: ") + e.what());
    s_.Db().Close();  // opened again at the next test
    return Progress::Working;
  }
}

// Every send worker ended although nobody asked: a service must not look healthy then, so the
// exit code lets its supervisor restart it, and the last error tells the operator why.
int Runner::SendWorkersEnded() {
  if (o_.UntilDrained && Drained()) {
    HostLogInfo(s_.Log(), "smshost: queue drained and every status collected");
    return 0;
  }
  Pump();
  std::string why = console_.LastError();
  HostLogInfo(s_.Log(), "smshost: every send worker has ended" +
                            (why.empty() ? std::string() : "; last error: " + why));
  return 1;
}

void Runner::WaitUntil(bool (*running)(Plugin&)) {
  while (running(p_)) {
    WaitTick(100);
    Pump();
  }
}

void Runner::StopAll() {
  HostLogInfo(s_.Log(), "smshost: stopping the workers");
  p_.StopTavrelSendThread();
  WaitUntil([](Plugin& p) { return p.TavrelSendThreadIsRunning() != 0; });
  p_.FreeTavrelSendThread();
  p_.StopTavrelStatusThread();
  WaitUntil([](Plugin& p) { return p.TavrelStatusThreadIsRunning() != 0; });
  p_.FreeTavrelStatusThread();
  Pump();
  console_.EndStatus();
}

int Runner::Watch() {
  auto started = SteadyClock::now();
  auto last_drain_test = started - std::chrono::seconds(10);
  while (true) {
    if (WaitTick(200)) return 0;
    Pump();
    ShowStatus();
    auto now = SteadyClock::now();
    if (o_.TimeoutSeconds > 0 && now - started >= std::chrono::seconds(o_.TimeoutSeconds)) {
      HostLogInfo(s_.Log(), "smshost: time-out passed");
      return 3;
    }
    bool running = p_.TavrelSendThreadIsRunning() || p_.TavrelStatusThreadIsRunning();
    if (o_.UntilDrained && now - last_drain_test >= std::chrono::milliseconds(500)) {
      last_drain_test = now;
      Progress progress = Check();
      if (progress == Progress::Drained) {
        HostLogInfo(s_.Log(), "smshost: queue drained and every status collected");
        return 0;
      }
      if (progress == Progress::StatusGone) {
        HostLogInfo(s_.Log(),
                    "smshost: queue drained, but the status worker has ended with statuses "
                    "still to collect");
        return 1;
      }
    }
    if (send_wanted_ && !p_.TavrelSendThreadIsRunning()) return SendWorkersEnded();
    if (!running) {
      HostLogInfo(s_.Log(), "smshost: no worker is running any more");
      return o_.UntilDrained && !Drained() ? 1 : 0;
    }
  }
}

int Runner::Run() {
  THostContext* ctx = s_.Context();
  // The drained test runs on the loop that also takes the stop signals: a server that stopped
  // answering must not keep a SIGTERM waiting longer than this.
  s_.Db().SetCallTimeout(std::chrono::seconds(5));
  if (p_.CheckTavrelVersion(0, ctx) == 0) {
    Pump();
    std::fprintf(stderr,
                 "smshost: the database packages are too old (or unreadable); see the log\n");
    return 2;
  }
  plan_ = ReadPlan(o_.TavrelIni);
  if (p_.CheckTavrelUseSendThread()) {
    p_.StartTavrelSendThread(ctx);
    send_wanted_ = true;
    while (p_.TavrelSendThreadIsStarting()) {
      // A stop reaches the group while it is built: its journal replay gives up waiting for a
      // database that is away, and no further worker starts.
      if (WaitTick(100) && !stop_requested_) {
        stop_requested_ = true;
        p_.StopTavrelSendThread();
      }
      Pump();
    }
    p_.FreeTavrelSendThreadStartingThread();
  }
  if (p_.CheckTavrelUseStatusThread()) p_.StartTavrelStatusThread(ctx);
  int code = stop_requested_ ? 0 : Watch();
  StopAll();
  std::printf("smshost: %d segments accepted by the gateway\n", p_.GetTavrelSendCount());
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

int RunCommand(Plugin& plugin, HostSession& session, const RunOptions& options) {
  return Runner(plugin, session, options).Run();
}

}  // namespace sptavrel::host
