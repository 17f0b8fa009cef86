// The segment ledger against a real PostgreSQL database, driven from the test's own thread so
// that every interleaving is the one the test writes down: workers of pipe 1, each with its own
// connection, reconnector and ledger over the faulty file layer, sharing the process's pending
// set, one scripted gateway that counts what it took per segment, and virtual time that moves on
// whenever something sleeps.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "src/common/db_reconnect.h"
#include "src/ledger/ledger.h"
#include "tests/fixtures/log_fixture.h"
#include "tests/fixtures/pg_fixture.h"
#include "tests/fixtures/scratch_dir.h"
#include "tests/ledger/fault_file_env.h"
#include "tests/ledger/scripted_gateway.h"

namespace sptavrel::testing {

// A message as a fetch hands it.
struct Fetched {
  int64_t Serial = 0;
  std::string Mobile;
  std::string Content;
  int32_t Archived = 0;
};

class LedgerRig;

class LedgerWorker {
 public:
  LedgerWorker(LedgerRig& rig, LedgerSettings settings);
  ~LedgerWorker();  // as a process that ends: its session and its lock on the journal go
  LedgerWorker(const LedgerWorker&) = delete;
  LedgerWorker& operator=(const LedgerWorker&) = delete;

  SegmentLedger& Ledger() { return *ledger_; }
  db::Connection& Connection() { return connection_; }
  // getUnsendSms for this worker's holder, after the archive check a reconnection calls for; a
  // fetch that works confirms the leases, as asked before it.
  std::vector<Fetched> Fetch();  // a lost connection is opened again, as a worker does
  // The message's one segment through the ledger (or segment `order` of `segments`, its text the
  // message's with " part N"); accepted segments count as sent.
  Submitted Send(const Fetched& message, int32_t order = 1, int32_t segments = 1);
  // What a run does after its start: settles its journal (an in-doubt resend goes through the
  // gateway), then fetches, sends and commits batch after batch until a fetch hands nothing.
  // The step that ended it (Next when the queue ran dry).
  Step Run();
  bool Settle();

 private:
  std::vector<Fetched> FetchOnce();

  LedgerRig& rig_;
  const int32_t worker_no_;
  db::Connection connection_;
  DbReconnector reconnector_;
  std::unique_ptr<SegmentLedger> ledger_;
  Account account_;
};

class LedgerRig {
 public:
  LedgerRig();
  bool Ready() const { return db.Available(); }

  // `count` one-segment messages, serials from `first`: mobile 1380000NNNN, text "message N".
  void Queue(int64_t first, int count);
  LedgerSettings Settings(int32_t worker_no = 1) const;
  std::unique_ptr<LedgerWorker> Worker(int32_t worker_no = 1);
  std::unique_ptr<LedgerWorker> Worker(const LedgerSettings& settings);

  static std::string Mobile(int64_t serial);
  static std::string Content(int64_t serial);
  int ArchiveRows(int64_t serial);
  std::string ArchiveColumn(int64_t serial, const std::string& column);
  int QueueCount();
  // Lets the fresh database take new connections or refuse them.
  void AllowConnections(bool allow);
  int Logged(const std::string& text);
  std::string Log();
  // The journal file of a worker, as it stands.
  std::string JournalBytes(int32_t worker_no = 1);
  // Every message from `first` to `last`: taken by the gateway at most once and archived once,
  // and off the queue. `taken`: whether each one must have been taken.
  ::testing::AssertionResult ExactlyOnce(int64_t first, int64_t last, bool taken = true);

  FreshDatabase db;
  VirtualEnv clock{VirtualEnv::LocalTime(2026, 12, 25, 9, 0, 0)};
  SteppingEnv time{clock};
  FaultFileEnv files{time};
  ScratchDir dir;
  TestLog log{time};
  PendingSegments pending;
  std::atomic<bool> stop{false};
  StateFiles* state = nullptr;  // watched by the workers made from now on
  // The account's pace, as the workers' ledgers wait for it; null: every turn at once.
  std::function<bool(const std::function<void()>& before_wait)> await_turn;
  ScriptedGateway gateway;
  std::string instance = "5f2b9a1e-0d4c-4b7a-9c61-3e8f2a7d1b05";
};

}  // namespace sptavrel::testing
