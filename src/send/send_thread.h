// TSendThread: one send worker of one pipe. It owns its database connection (a copy of the
// host's connection string) and loops: it fetches a batch of queued messages for its pipe,
// worker number, computer and installation, prepares each message into its segments and hands
// them to its segment ledger (src/ledger/ledger.h), which journals, submits and archives them.
// docs/send.md tells the whole life of a segment; docs/architecture.md where each step is.
//
// Lifetime: constructed on the starter's thread; the worker's own thread starts as the last
// step of construction. Destruction asks the run to end, waits for the thread, then frees the
// database objects. The group destroys a worker only once Running() is false.
//
// Thread safety: Running(), SentCount() and Terminate() may be called from any thread; all else
// belongs to the worker's thread once it has started.
#pragma once

#include <sptavrel/host.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/db.h"
#include "platform/env/env.h"
#include "src/common/db_reconnect.h"
#include "src/common/worker_presence.h"
#include "src/config/tavrel_config.h"
#include "src/content/content.h"
#include "src/contracts/gateway.h"
#include "src/ledger/ledger.h"
#include "src/send/account_hold.h"
#include "src/send/send_settings.h"
#include "src/send/send_state.h"

namespace sptavrel {

class TSendThread {
 public:
  // Throws when the pipe's "SmsSignLen" cannot be read (the database cannot be reached) or is
  // not a whole number; no thread is started then. `host` must outlive the worker. `settings`:
  // the group's (send_settings.h). `state`: what the group's workers share; null opens the
  // installation's own.
  TSendThread(THostContext* host, int32_t pipe_no, int32_t thread_no, SendSettings settings,
              Env& env = DefaultEnv(), std::shared_ptr<SendState> state = nullptr);
  ~TSendThread();
  TSendThread(const TSendThread&) = delete;
  TSendThread& operator=(const TSendThread&) = delete;

  bool Running() const { return running_.load(); }
  int32_t SentCount() const { return sent_count_.load(); }
  // The worker looks at the request before each segment and during its pauses; a gateway call
  // under way, and the archive record that follows it, are finished first.
  void Terminate() { terminate_.store(true); }
  bool Terminated() const { return terminate_.load(); }

  const int32_t PipeNo;
  const int32_t ThreadNo;

 private:
  // An earlier session of this worker, which it may end when it still holds the holder's lock.
  struct OwnSession {
    int Pid = 0;
    int64_t StartMicros = 0;
  };
  // One fetched message, prepared.
  struct Message {
    int64_t Serial = 0;
    std::string Mobile;
    int32_t Archived = 0;  // segments archived by an earlier run
    int32_t SplitCount = 1;
    std::vector<std::string> Segments;  // as submitted: apostrophes doubled
  };

  void Run();
  bool StartUp(Account& account);
  void Connect();
  void CheckGatewayNetwork();
  // Why a sign-in failed: the gateway refused the account (its own text), or it was away.
  struct SignInFailure {
    std::string Cause;
    bool Refused = true;
    int32_t RetryAfterSeconds = 0;
  };
  std::optional<Account> SignIn(SignInFailure* failure = nullptr);
  void ReportPasswordProblem();
  bool OpenLedger();
  // How many rows a fetch handed out, against what it asked for.
  enum class Batch { Empty, Short, Full };

  void SendLoop(const Account& account);
  bool WaitOutEmptyFetch(SteadyPoint last_fetch_end);
  void ListenToQueue();

  // The fetch and its failures (worker_fetch.cc).
  Batch Fetch();
  void CheckFetchedSession();
  void CheckFetchedColumns();
  bool HandleFetchError(const std::exception& e);
  bool WaitForHolder(const std::exception& e);
  bool EndOwnStaleSession();

  // One fetched row: read, prepared, and its segments to the ledger (process_row.cc).
  Step ProcessRow(const Account& account);
  Message ReadRow();
  std::vector<std::string> PrepareSegments(std::string content, uint8_t carrier,
                                           int32_t& split_count);
  std::optional<size_t> FirstToSend(const Message& message);
  Step ArchiveEmpty(int64_t serial);
  Step SendSegments(const Account& account, const Message& message, size_t first);
  Step SendSegment(const Account& account, const SubmissionBegin& begin);

  // The pipe's gateway away (worker_outage.cc): false when a stop came or the leases could not
  // be kept.
  bool WaitForGateway(const Outcome& result);
  bool GatewayAnswers(std::string& cause, int32_t& retry_after);
  void GatewayAway(const std::string& cause);
  void GatewayBack(Millis away);
  void RecordGateway(bool away, const std::string& cause);

  // The account's hold and balance (worker_hold.cc).
  bool WaitOutHold();
  bool RenewLeases();
  void CheckBalanceIfDue();
  void RecordAccount(const AccountState& state);

  // Worker log lines: `format` takes PipeNo, ThreadNo and then `text` when it has a third field.
  void Info(const char* format, const std::string& text = {});
  void Error(const char* format, const std::string& text = {});
  void Detail(const char* format, const std::string& text = {});
  std::string Line(const char* format, const std::string& text) const;
  const TContentSettings& Settings() const;
  std::string User() const;

  Env& env_;
  THostContext* const host_;
  TServiceLog* const log_;
  const SendSettings settings_;
  TPipeMetrics* metrics_ = nullptr;  // the host's counters of this pipe, when it keeps them
  std::unique_ptr<WorkerPresence> presence_;  // counts it running; keeps why it ended
  std::atomic<bool> running_{true};
  std::atomic<int32_t> sent_count_{0};
  std::atomic<bool> terminate_{false};

  std::string CarrierList;
  bool Connected = false;
  bool HasConfig = false;
  bool LongMobile = false, LongUnicom = false, LongTelecom = false;
  TTavrelSetItem* PipeSettings = nullptr;  // not owned; held (hold_) for the worker's life
  std::unique_ptr<PipeHold> hold_;
  std::shared_ptr<SendState> state_;
  std::unique_ptr<db::Connection> Connection;
  std::unique_ptr<db::StoredProc> FetchProc;
  std::unique_ptr<DbReconnector> reconnector_;  // of Connection: the fetch's and the ledger's
  std::unique_ptr<Gateway> gateway_;
  std::unique_ptr<SegmentLedger> ledger_;
  std::unique_ptr<AccountHold> account_hold_;
  TSMSInfo MessageInfo;
  int32_t SignLength = 0;
  std::optional<OwnSession> fetch_session_;  // the session of the last successful fetch
  std::optional<SteadyPoint> holder_busy_since_;

  std::thread thread_;  // last: started once every member above is ready
};

}  // namespace sptavrel
