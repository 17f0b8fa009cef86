// Test rig of the send pipeline: a fresh database, the gateway simulator, a pipe configuration,
// a host context with a real log, and virtual time that tests either step pause by pause
// (WatchedEnv) or let run on by itself (ClockPump).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/env/env.h"
#include "src/config/tavrel_config.h"
#include "src/send/send_settings.h"
#include "src/send/send_thread.h"
#include "tests/fixtures/gateway_sim.h"
#include "tests/fixtures/host_fixture.h"
#include "tests/fixtures/log_fixture.h"
#include "tests/fixtures/pg_fixture.h"

namespace sptavrel::testing {

// Virtual time that records every pause asked of it. A test waits for pause n, looks at it
// (when and how long) and lets it end. Meant for one sleeping thread at a time.
class WatchedEnv : public EnvWrapper {
 public:
  struct Sleep {
    TimePoint At;  // wall clock, as the log stamps it
    Millis Duration;
    SteadyPoint SteadyAt;
  };
  explicit WatchedEnv(VirtualEnv& clock) : EnvWrapper(clock), clock_(clock) {}
  void SleepFor(Millis duration) override;
  // Waits (real time) until pause n (from 0) has begun and its thread is parked in it.
  std::optional<Sleep> WaitSleep(size_t n, Millis timeout = Millis(20000));
  // Ends pause n: virtual time moves on to its deadline.
  void Finish(size_t n);
  size_t Count();

 private:
  VirtualEnv& clock_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Sleep> sleeps_;  // guarded by mu_
};

// Moves virtual time on whenever some thread sleeps in it, so every pause passes at once.
class ClockPump {
 public:
  explicit ClockPump(VirtualEnv& clock, Millis step = Millis(20));
  ~ClockPump();

 private:
  VirtualEnv& clock_;
  Millis step_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One archive row of tsms_sent, by column name.
using Row = std::map<std::string, std::string>;

class SendRig {
 public:
  // `gateway_args`: simulator options; empty: no simulator.
  explicit SendRig(std::vector<std::string> gateway_args = {"--account", "user1:pass1:100000",
                                                            "--account", "user2:pass2:100000"});
  ~SendRig();

  bool Ready() const { return db.Available(); }

  // A sending pipe on the simulator, all carriers, default batch and pause.
  TTavrelSetItem* AddPipe(int32_t pipe_no, int32_t workers, const std::string& user = "user1",
                          const std::string& password = "pass1");
  void Enqueue(int64_t serial, int32_t pipe_no, const std::string& mobile,
               const std::string& content, bool advert = false);
  int QueueCount();
  int QueueCount(int64_t serial);
  std::vector<Row> Archive(int64_t serial);  // ordered by l_order
  std::vector<Row> AllArchive();             // ordered by serial and order
  int ArchiveCount(const std::string& where = "true");
  // Waits in real time until `done` holds; false at the time-out.
  template <class Pred>
  static bool Eventually(Pred done, Millis timeout = Millis(60000)) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(Millis(5));
    }
    return true;
  }
  // Lets the fresh database take new connections or refuse them (from the server's own
  // database, since a database cannot shut out the session that changes it).
  void AllowConnections(bool allow);
  // Messages logged so far, in order.
  std::vector<std::string> Messages() { return host->log.FileMessages(); }
  // Messages containing `text`.
  int Logged(const std::string& text);
  // Puts a fetch of the test's own in the place of pkg_sms_send.getUnsendSms, which it calls
  // (renamed getunsendsms_direct): `columns` is its result, `select` what it makes of the real
  // fetch's rows `d`.
  void WrapFetch(const std::string& columns, const std::string& select);
  // Takes the queue's wake-up away, as a database from before it: a queued message then waits
  // for the workers' pause.
  void DropQueueWakeUp();
  // What the starter would hand its workers on this rig's host and database.
  SendSettings WorkerSettings();
  // The state folder of the rig's workers (SPTAVREL_STATE_DIR).
  std::string StateDir() const { return dir.Path() + "/state"; }

  FreshDatabase db;
  VirtualEnv clock{VirtualEnv::LocalTime(2026, 12, 18, 9, 0, 0)};
  TempDir dir;
  std::unique_ptr<TTavrelConfig> config;
  std::unique_ptr<ScopedConfig> scoped;
  std::unique_ptr<GatewaySim> gateway;
  std::unique_ptr<TestHost> host;
};

// A send worker for one test; at the end it is stopped and virtual time runs on until it has
// ended, so a failed assertion never leaves a thread parked in a pause.
class WorkerRun {
 public:
  WorkerRun(SendRig& rig, Env& env, int32_t pipe_no, int32_t thread_no = 1);
  ~WorkerRun();
  TSendThread* operator->() { return worker_.get(); }

 private:
  VirtualEnv& clock_;
  std::unique_ptr<TSendThread> worker_;
};

// SQL text literal: 'It''s'.
std::string Quote(const std::string& value);

}  // namespace sptavrel::testing
