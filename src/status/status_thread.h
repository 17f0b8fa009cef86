// TStatusThread: the one status worker of the library. It fetches the segments the gateway
// accepted but has not yet reported on, asks the gateway for each one's delivery status and
// writes the outcome back through the uplink package.
//
// The pages it fetches are leased to this run of the worker (a holder made at construction,
// travelling as the session setting sptavrel.status_holder), so that the status workers of
// several hosts ask about disjoint segments; a page the worker could not finish is handed back.
//
// Lifetime: the constructor chooses the served pipe, builds the worker's own connection and its
// procedure objects, and starts the thread. The destructor sets the terminate request, waits
// for the thread to end, and only then releases the database objects.
//
// Thread safety: Terminate(), Running(), PipeNo() and HasConfig() may be called from any thread.
// The connection and the procedures belong to the worker's thread from the start of its run to its
// end. The host context, its log and the configuration item must outlive the object.
#pragma once

#include <sptavrel/host.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/db/db.h"
#include "platform/env/env.h"
#include "src/common/db_retry.h"
#include "src/common/db_reconnect.h"
#include "src/common/log_batch.h"
#include "src/common/log_pacer.h"
#include "src/common/worker_presence.h"
#include "src/config/tavrel_config.h"
#include "src/contracts/gateway.h"
#include "src/contracts/tavrel_calls.h"
#include "src/status/status_pause.h"
#include "src/status/status_polls.h"
#include "src/status/status_writes.h"

namespace sptavrel {

class TStatusThread {
 public:
  // Serves the first pipe of TavrelConfig with UseStatusThread (none when TavrelConfig is null).
  // `starting` is cleared when the run ends. Throws when the host context has no connection.
  TStatusThread(THostContext* host, std::atomic<bool>& starting, Env& env = DefaultEnv(),
                GatewayTimeouts timeouts = GatewayTimeoutsFromEnvironment());
  ~TStatusThread();
  TStatusThread(const TStatusThread&) = delete;
  TStatusThread& operator=(const TStatusThread&) = delete;

  // Asks the run to end at its next check; does not wait.
  void Terminate() { terminated_.store(true); }
  // True from construction until the exit line has been written.
  bool Running() const { return running_.load(); }
  int32_t PipeNo() const { return pipe_no_; }
  bool HasConfig() const { return has_config_; }
  // The holder of the pages this run leases: the client address and a random part.
  const std::string& Holder() const { return holder_; }

 private:
  struct FetchState {
    bool last_empty = false;
    SteadyPoint last_fetch_end{};
    StatusPause pause;
  };

  void BuildDatabaseObjects(GatewayTimeouts timeouts);
  void Execute();
  void Run();
  void Connect();
  void CheckNetworkOnce();
  std::optional<Account> FetchAccount();
  // The loop and its steps (status_loop.cc).
  void Loop(const Account& account);
  // False when the terminate request was seen while waiting.
  bool PauseAfterEmptyFetch(const FetchState& state);
  void Fetch(FetchState& state);
  // After an empty fetch: when the first waiting segment is due, for the pause.
  void LearnWhenDue(FetchState& state, uint64_t wakeups);
  // False when the run is to end (a fetch error that is not a lost connection, or a stop
  // request after reconnecting).
  bool HandleFetchError(const std::exception& error);
  // Asks about every row of the page; the rows a stop leaves are handed back.
  void AskPage(const Account& account);
  // False when the gateway had no status for the row yet, or could not be asked.
  bool QueryRow(const Account& account);
  // Hands back what the page left; false when that ends the run.
  bool SettlePage();
  // After a page the gateway could not be asked about: waits before the next fetch, longer while
  // it stays away. False when a stop came.
  bool WaitForGateway();
  // Writes the outcomes of the pass the gateway told; a stop does not cut it short.
  void FlushStatuses();
  // False when the status did not reach the database (a stop, or a failure that is not
  // transient).
  bool WriteStatus(const std::string& serial, const char* status);
  // Logs a failed status write and, after a transient one, reconnects and waits before the next
  // attempt (db_reconnect.h): true then, unless a stop was asked. A write the database refuses
  // for good is logged once per kind per 30 s.
  bool WriteFailed(const std::exception& e);
  void ExecStatus(const std::string& serial, const char* status);

  void Info(const std::string& line);
  void Error(const std::string& line);
  void Detail(const std::string& line);

  THostContext* const host_;  // not owned
  std::atomic<bool>& starting_;
  Env& env_;
  std::string uplink_package_;
  std::string holder_;
  TTavrelSetItem* pipe_settings_ = nullptr;  // not owned; held by hold_
  std::unique_ptr<PipeHold> hold_;
  int32_t pipe_no_ = 0;
  bool has_config_ = false;
  std::string away_cause_;  // of the page under way: why the gateway could not be asked
  Millis away_wait_{0};     // the last wait for the gateway, 0 once it answered
  bool connected_ = false;           // touched only by the worker's thread
  TPipeMetrics* metrics_ = nullptr;  // the host's entry of the served pipe, when it keeps them
  std::unique_ptr<WorkerPresence> presence_;
  std::unique_ptr<db::Connection> connection_;
  std::unique_ptr<db::StoredProc> status_proc_;
  std::unique_ptr<db::StoredProc> fail_proc_;
  std::unique_ptr<db::StoredProc> due_proc_;
  std::unique_ptr<PagePolls> polls_;
  std::unique_ptr<StatusWrites> writes_;
  std::unique_ptr<DbReconnector> reconnector_;  // of connection_: its reads and writes
  LogPacer refused_;  // the lines of writes the database refuses for good
  // The lines of the statuses the gateway told: one write per batch of statuses, not per status.
  LogBatch replies_;
  std::unique_ptr<Gateway> gateway_;

  std::atomic<bool> running_{true};
  std::atomic<bool> terminated_{false};
  std::thread thread_;  // started last in the constructor
};

}  // namespace sptavrel
