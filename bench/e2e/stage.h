// What every end-to-end run shares: a fresh database on the private server with the queue
// loaded, the gateway simulator on its own cores, and a watch over the child program that sends
// it all until the child exits.
//
// Thread safety: one thread uses a Stage; Interrupted() may be set from a signal handler.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "bench/e2e/e2e_run.h"
#include "platform/db/db.h"
#include "tests/fixtures/gateway_sim.h"
#include "tests/fixtures/pg_fixture.h"

namespace sptavrel::e2e {

class ChildProcess;

// Set by SIGINT or SIGTERM (InstallInterruptHandler): a watch then kills its child and throws.
void Interrupt();
bool Interrupted();

// Whether smshost has logged the start of `send_workers` send workers and of the status worker.
bool AllWorkersStarted(const std::string& output_path, int32_t send_workers);

class Stage {
 public:
  // `held`: the queue is loaded held back (ReleaseHeldRows lets it go). `status_delay_ms`: how
  // long the simulator keeps a segment's status back after accepting it.
  Stage(const RunConfig& config, bool held, int64_t status_delay_ms = 0);

  const std::string& ConnInfo() const { return fresh_.ConnInfo(); }
  const std::string& GatewayUrl() const { return sim_.Url(); }
  const testing::GatewaySim& Sim() const { return sim_; }
  db::Connection& Db() { return db_; }
  // CPU seconds the server has spent (every process of it); 0 without a private server.
  double ServerCpu() const;

  // Watches `child` until it exits; `before_start` runs each tick until it returns true. The
  // figures' Problem names whatever the checks found: every message archived once, nothing left
  // queued, waiting for its status, or rejected.
  Figures Watch(ChildProcess& child, const std::function<bool()>& before_start);

 private:
  void Check(const ChildProcess& child, Figures& f);

  RunConfig config_;
  testing::FreshDatabase fresh_;
  testing::GatewaySim sim_;
  db::Connection db_;
};

// Writes smshost's home folder for the run (config.WorkDir/home) and returns its path.
std::string WriteHome(const RunConfig& config, const Stage& stage);

}  // namespace sptavrel::e2e
