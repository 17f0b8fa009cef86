// TSendThread: one send worker of one pipe. It owns its database connection (a copy of the
// host's connection string), fetches batches of queued messages for its pipe, worker number,
// computer and installation, submits each message's segments to the gateway and archives every
// segment, recording each step in its submission journal first (docs/send.md tells the whole
// life of a segment).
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
#include "src/common/worker_presence.h"
#include "src/config/tavrel_config.h"
#include "src/content/content.h"
#include "src/send/account_hold.h"
#include "src/send/lease_fence.h"
#include "src/send/segment_archiver.h"
#include "src/send/send_archive_params.h"
#include "src/send/send_state.h"
#include "src/send/submission_journal.h"

namespace sptavrel {

class TSendThread {
 public:
  // Throws when the pipe's "SmsSignLen" or "SendLeaseSeconds" cannot be read (the database
  // cannot be reached) or is not a whole number; no thread is started then. `host` must outlive
  // the worker. `state`: what the group's workers share; null opens the installation's own.
  TSendThread(THostContext* host, int32_t pipe_no, int32_t thread_no, Env& env = DefaultEnv(),
              std::shared_ptr<SendState> state = nullptr);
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
  struct Account {
    int32_t No = 0;
    std::string Ref;
  };
  // How the processing of a fetched row ends. Hold: the gateway held the account; the worker
  // waits the hold out and fetches again.
  enum class RowEnd { Next, Refetch, Stop, Hold };
  // An earlier session of this worker, which it may end when it still holds the holder's lock.
  struct OwnSession {
    int Pid = 0;
    int64_t StartMicros = 0;
  };

  void Run();
  bool StartUp(Account& account);
  void Connect();
  void CheckGatewayNetwork();
  std::optional<Account> SignIn();
  void ReportPasswordProblem();
  bool OpenJournal();
  bool SettleOwnJournal(const Account& account);
  void SendLoop(const Account& account);
  bool WaitOutEmptyFetch(SteadyPoint last_fetch_end);
  bool Fetch();
  void CheckFetchedSession();
  bool HandleFetchError(const std::exception& e);
  bool WaitForHolder(const std::exception& e);
  bool EndOwnStaleSession();
  void ReconnectAfterFetchError(const std::string& message);

  // One fetched row: read, prepare, go on from its first unarchived segment (process_row.cc).
  RowEnd ProcessRow(const Account& account);
  std::vector<std::string> PrepareSegments(std::string content, uint8_t carrier,
                                           int32_t& split_count);
  std::optional<size_t> FirstToSend(int64_t serial, int32_t archived,
                                    const std::vector<std::string>& segments);
  void Strand(int64_t serial, const std::string& cause);
  RowEnd ArchiveEmpty(int64_t serial, const std::string& user);
  // One segment: journal, gateway, journal, archive (segment_submit.cc).
  RowEnd SendSegment(const Account& account, const SubmissionBegin& begin);
  // Commits the archiver's open window, if any, and settles its segments: Next, Refetch after a
  // reconnection, Stop when a stop came while the database stayed away.
  RowEnd FinishArchive();
  // `end`, once the open window is committed (Stop when it could not be).
  RowEnd Ended(RowEnd end);
  SubmissionReply CallGateway(const Account& account, const SubmissionBegin& begin);
  std::optional<SubmissionReply> Resend(const Account& account, const SubmissionBegin& begin);
  RowEnd Settle(ArchiveOutcome outcome, const SubmissionKey& key);
  // The account's hold and balance (worker_hold.cc).
  RowEnd HoldSegment(const SubmissionBegin& begin, const SubmissionReply& reply);
  bool WaitOutHold();
  bool RenewLeases();
  void CheckBalanceIfDue();
  void RecordAccount(const AccountState& state);

  // Worker log lines: `format` takes PipeNo, ThreadNo and then `text` when it has a third field.
  void Info(const char* format, const std::string& text = {});
  void Error(const char* format, const std::string& text = {});
  // The line of a journal that cannot be written, after which the worker sends nothing more.
  void JournalFailed(const std::exception& e);
  void Detail(const char* format, const std::string& text = {});
  std::string Line(const char* format, const std::string& text) const;
  const TContentSettings& Settings() const;
  std::string User() const;

  Env& env_;
  THostContext* const host_;
  TServiceLog* const log_;
  TPipeMetrics* metrics_ = nullptr;  // the host's counters of this pipe, when it keeps them
  std::unique_ptr<WorkerPresence> presence_;  // counts it running; keeps why it ended
  std::atomic<bool> running_{true};
  std::atomic<int32_t> sent_count_{0};
  std::atomic<bool> terminate_{false};

  std::string LocalIP;
  std::string CarrierList;
  bool Connected = false;
  bool HasConfig = false;
  bool LongMobile = false, LongUnicom = false, LongTelecom = false;
  TTavrelSetItem* PipeSettings = nullptr;  // not owned; held (hold_) for the worker's life
  std::unique_ptr<PipeHold> hold_;
  std::shared_ptr<SendState> state_;
  std::unique_ptr<db::Connection> Connection;
  std::unique_ptr<db::StoredProc> FetchProc;
  std::unique_ptr<SegmentArchiver> archiver_;
  std::unique_ptr<SubmissionJournal> journal_;
  std::unique_ptr<AccountHold> account_hold_;
  TSMSInfo MessageInfo;
  int32_t SignLength = 0;
  int32_t lease_seconds_ = 0;
  std::unique_ptr<LeaseFence> fence_;
  std::optional<OwnSession> fetch_session_;  // the session of the last successful fetch
  std::optional<SteadyPoint> holder_busy_since_;
  bool reconnected_ = false;              // since the last fetch: the rest of the batch is dropped
  std::vector<SubmissionKey> archiving_;  // the segments of the archiver's open window

  std::thread thread_;  // last: started once every member above is ready
};

}  // namespace sptavrel
