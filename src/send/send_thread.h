// TSendThread: one send worker of one pipe. It owns its database connection (a copy of the
// host's connection string), fetches batches of queued messages for its pipe, worker number
// and computer, submits each message's segments to the gateway and archives every segment.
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
#include "src/config/tavrel_config.h"
#include "src/content/content.h"
#include "src/send/send_archive_params.h"

namespace sptavrel {

class TSendThread {
 public:
  // Throws when the pipe's "SmsSignLen" cannot be read (the database cannot be reached) or is
  // not a whole number; no thread is started then. `host` must outlive the worker.
  TSendThread(THostContext* host, int32_t pipe_no, int32_t thread_no, Env& env = DefaultEnv());
  ~TSendThread();
  TSendThread(const TSendThread&) = delete;
  TSendThread& operator=(const TSendThread&) = delete;

  bool Running() const { return running_.load(); }
  int32_t SentCount() const { return sent_count_.load(); }
  // The worker looks at the request before each message and during its pauses; a message under
  // way is finished first.
  void Terminate() { terminate_.store(true); }
  bool Terminated() const { return terminate_.load(); }

  const int32_t PipeNo;
  const int32_t ThreadNo;

 private:
  struct Account {
    int32_t No = 0;
    std::string Ref;
  };

  void Run();
  bool StartUp(Account& account);
  void Connect();
  void CheckGatewayNetwork();
  std::optional<Account> SignIn();
  void ReportPasswordProblem();
  void SendLoop(const Account& account);
  bool WaitOutEmptyFetch(TimePoint last_fetch_end);
  bool Fetch();
  bool HandleFetchError(const std::string& message);
  void ReplaceConnectionString();

  // One fetched row: read, prepare, submit and archive every segment (process_row.cc).
  void ProcessRow(const Account& account);
  std::vector<std::string> PrepareSegments(std::string content, uint8_t carrier,
                                           int32_t& split_count);
  void SubmitSegment(const Account& account, const std::string& mobile, ArchivedSegment& segment);
  void ArchiveSegment(const std::vector<db::Parameter>& params);
  bool ReconnectAfterArchiveError(const std::string& message);
  void ExecArchive(const std::vector<db::Parameter>& params);

  // Worker log lines: `format` takes PipeNo, ThreadNo and then `text` when it has a third field.
  void Info(const char* format, const std::string& text = {});
  void Error(const char* format, const std::string& text = {});
  void Detail(const char* format, const std::string& text = {});
  std::string Line(const char* format, const std::string& text) const;
  std::string HostConnectionString() const;
  const TContentSettings& Settings() const;

  Env& env_;
  THostContext* const host_;
  TServiceLog* const log_;
  std::atomic<bool> running_{true};
  std::atomic<int32_t> sent_count_{0};
  std::atomic<bool> terminate_{false};

  std::string LocalIP;
  std::string CarrierList;
  bool Connected = false;
  bool HasConfig = false;
  bool LongMobile = false, LongUnicom = false, LongTelecom = false;
  TTavrelSetItem* PipeSettings = nullptr;  // not owned; held for the worker's life
  std::unique_ptr<PipeHold> hold_;
  std::unique_ptr<db::Connection> Connection;
  std::unique_ptr<db::StoredProc> FetchProc;
  std::unique_ptr<db::StoredProc> ArchiveProc;
  TSMSInfo MessageInfo;
  int32_t SignLength = 0;

  std::thread thread_;  // last: started once every member above is ready
};

}  // namespace sptavrel
