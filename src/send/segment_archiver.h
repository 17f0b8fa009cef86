// Making one segment's archive record, whatever the database does meanwhile.
//
// The segment is with the gateway already: without its record its queue row would be handed
// out and sent again. So a transient failure (a lost connection, a cancelled or read-only
// statement, a busy server) is followed by a reconnection and another attempt, 0.5 s doubling to
// 5 s apart, for as long as it takes or until a stop is asked; the first failure of each kind is
// logged and then one line per kind per 30 s. A record of the segment that another sender made
// (another reference), or a message that is no longer queued, is a duplicate submission: it is
// logged with both references and not retried. Any other failure ends the attempts.
//
// Not thread-safe: it belongs to the thread that owns the connection.
#pragma once

#include <sptavrel/host.h>

#include <atomic>
#include <exception>
#include <functional>
#include <string>

#include "platform/db/db.h"
#include "platform/env/env.h"
#include "src/common/db_retry.h"
#include "src/send/send_archive_params.h"

namespace sptavrel {

enum class ArchiveOutcome {
  Archived,   // committed (or found committed by this sender's own earlier attempt)
  Duplicate,  // another sender's record, or no queue row: nothing to add
  Stopped,    // a stop was asked while the database stayed away
  Failed,     // an error that another attempt cannot mend
};

class SegmentArchiver {
 public:
  struct Context {
    db::Connection* Connection = nullptr;
    // The host's connection string as it is now (it may have moved to another server).
    std::function<std::string()> HostConnectionString;
    int32_t PipeNo = 0;
    int32_t WorkerNo = 0;
    TServiceLog* Log = nullptr;
    const std::atomic<bool>* Stop = nullptr;
    TPipeMetrics* Metrics = nullptr;  // may be null
  };
  SegmentArchiver(Context context, Env& env);

  // `on_first_failure` runs once, at the first failed attempt (the caller makes its journal
  // durable there). `failure` receives the error of a Failed outcome.
  ArchiveOutcome Archive(const ArchivedSegment& segment,
                         const std::function<void()>& on_first_failure,
                         std::string* failure = nullptr);
  // Archive in two steps: the record is sent, and the caller goes on (with its next gateway
  // call, say) while the server commits it; Finish takes the outcome, retrying as Archive does.
  // REQUIRES: Finish before anything else runs on the connection, and before the next Start.
  void Start(const ArchivedSegment& segment);
  ArchiveOutcome Finish(const std::function<void()>& on_first_failure,
                        std::string* failure = nullptr);
  // Whether the connection was opened anew during the last Archive or Finish.
  bool Reconnected() const { return reconnected_; }

 private:
  // Attempts after the first one failed with `error`.
  ArchiveOutcome Retry(std::exception_ptr error, const std::function<void()>& on_first_failure,
                       std::string* failure);
  void Exec(const std::vector<db::Parameter>& params);
  void LogFailure(const std::exception& e);
  void Reconnect(bool log);
  // Sleeps `delay` in short steps; false when a stop was asked meanwhile.
  bool Pause(Millis delay);
  bool StopAsked() const { return ctx_.Stop != nullptr && ctx_.Stop->load(); }
  void Error(const char* format, const std::string& text);
  void Info(const char* format);

  Context ctx_;
  Env& env_;
  db::StoredProc proc_;
  RetryPacer pacer_;
  bool reconnected_ = false;
  ArchivedSegment segment_;  // the record under way
  std::vector<db::Parameter> params_;
  std::exception_ptr start_error_;  // a failure of sending it
};

}  // namespace sptavrel
