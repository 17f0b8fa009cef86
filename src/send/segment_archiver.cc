/*
 * Writes the archive records of sent segments to the database, either one at once (Archive) or
 * gathered in a window (Start, then Commit when Due says so). A window goes out as one
 * transaction; if that fails, its records are made again one by one, in order. Transient database
 * failures are retried with a reconnection and a pause until a stop is asked, while other failures
 * end the record with an outcome. Both paths compare the database session before and after, and
 * set reconnected_ when it changed.
 */
#include "src/send/segment_archiver.h"

#include <algorithm>

#include "src/common/service_log.h"
#include "src/common/untpub.h"
#include "src/common/worker_presence.h"
#include "src/common/worker_session.h"
#include "src/contracts/gateway.h"

namespace sptavrel {
namespace {

// The reference is empty for a segment that was not accepted. For NotQueued a fixed phrase stands
// in place of the database's error text.
std::string DuplicateLine(const ArchivedSegment& segment, DbFailure kind, const std::exception& e) {
  const std::string mine = segment.Accepted ? SendReference(segment.Reply) : std::string();
  const std::string theirs =
      kind == DbFailure::NotQueued ? std::string("the message is no longer queued") : e.what();
  return "duplicate submission: segment " + std::to_string(segment.Order) + " of message " +
         std::to_string(segment.Serial) + " was sent here with reference \"" + mine + "\"; " +
         theirs;
}

}  // namespace

// The host's value is held to 0 to 1000 ms: 5000 becomes 1000 and -5 becomes 0. With a span of 0,
// Due is true as soon as the window holds one record.
Millis ArchiveWindowSpan(const THostContext* host) {
  if (host == nullptr) return SegmentArchiver::kWindowSpan;
  return Millis(std::clamp(host->ArchiveWindowMs, 0, 1000));
}

// proc_ and batch_ are built from ctx_.Connection, so ctx_ must stay declared ahead of them in the
// class; members are initialized in declaration order.
SegmentArchiver::SegmentArchiver(Context context, Env& env)
    : ctx_(std::move(context)),
      env_(env),
      proc_(ctx_.Connection, "pkg_sms_send.sendArchive"),
      batch_(ctx_.Connection),
      pacer_(env) {}

ArchiveOutcome SegmentArchiver::Archive(const ArchivedSegment& segment,
                                        const std::function<void()>& on_first_failure,
                                        std::string* failure) {
  reconnected_ = false;
  const Session before = Current();
  const ArchiveOutcome outcome =
      Once({segment, SendArchiveParams(segment)}, on_first_failure, failure);
  NoteSession(before);
  return outcome;
}

void SegmentArchiver::Start(const ArchivedSegment& segment) {
  // The first record sets both the window's age and the session that Commit compares with, so a
  // session lost between Start and Commit is noticed too.
  if (window_.empty()) {
    opened_ = env_.SteadyNow();
    start_ = Current();
  }
  window_.push_back({segment, SendArchiveParams(segment)});
}

bool SegmentArchiver::Due() const {
  return !window_.empty() &&
         (window_.size() >= kWindowSegments || env_.SteadyNow() - opened_ >= ctx_.WindowSpan);
}

std::vector<ArchiveOutcome> SegmentArchiver::Commit(const std::function<void()>& on_first_failure,
                                                    std::string* failure) {
  // Cleared even when the window is empty, so the flag tells only of this call.
  reconnected_ = false;
  if (window_.empty()) return {};
  std::vector<Record> window;
  // Emptied before the attempt: records that fail here do not return to window_, and the caller
  // learns of them only from the outcomes, one per record in the order of Start.
  window.swap(window_);
  std::vector<ArchiveOutcome> outcomes;
  if (const std::exception_ptr error = CommitWindow(window))
    outcomes = Redo(window, error, on_first_failure, failure);
  else
    outcomes.assign(window.size(), ArchiveOutcome::Archived);
  NoteSession(start_);
  return outcomes;
}

// BEGIN, the records and COMMIT in one exchange: they all run on one session, so a silent
// reconnection cannot split the window. Null when it committed, else why it did not.
std::exception_ptr SegmentArchiver::CommitWindow(const std::vector<Record>& window) {
  try {
    batch_.Clear();
    batch_.AddStatement("BEGIN");
    for (const Record& record : window) batch_.AddCall(proc_.ProcName(), record.Params);
    batch_.AddStatement("COMMIT");
    batch_.Run();
    pacer_.Succeeded();
    return nullptr;
  } catch (...) {
    // Committed or not (an answer lost with the connection), the records are made again: this
    // sender's own are found there.
    return std::current_exception();
  }
}

std::vector<ArchiveOutcome> SegmentArchiver::Redo(const std::vector<Record>& window,
                                                  std::exception_ptr error,
                                                  const std::function<void()>& on_first_failure,
                                                  std::string* failure) {
  // Called once for the whole window, before any waiting; the records below get a null callback so
  // that it is not repeated.
  if (on_first_failure) on_first_failure();
  std::vector<ArchiveOutcome> outcomes;
  bool stopped = !Recover(error);
  for (const Record& record : window) {
    // After a stop the remaining records are not tried but still get an outcome: if the second of
    // three stops, the result can be Archived, Stopped, Stopped.
    outcomes.push_back(stopped ? ArchiveOutcome::Stopped : Once(record, nullptr, failure));
    stopped = stopped || outcomes.back() == ArchiveOutcome::Stopped;
  }
  return outcomes;
}

bool SegmentArchiver::Recover(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    // The failed window may have left its transaction open. It has to end before the records run
    // singly, or they would run inside it and not be committed one by one.
    if (ClassifyDbFailure(e) != DbFailure::Transient) {
      // The record that failed fails again on its own, and is reported then.
      db::RollBackOrClose(*ctx_.Connection);
      return true;
    }
    return WaitOut(e, pacer_.ShouldLog(FailureKind(e)));
  }
  return true;
}

// False means a stop was asked and the caller must give up. A failed reconnection does not end the
// waiting: the pause follows all the same, and the next attempt meets the broken connection
// itself.
bool SegmentArchiver::WaitOut(const std::exception& e, bool log) {
  if (log) LogFailure(e);
  if (ctx_.Metrics != nullptr) ctx_.Metrics->ArchiveRetries.fetch_add(1);
  if (StopAsked()) return false;
  Reconnect(log);
  return Pause(pacer_.NextDelay());
}

ArchiveOutcome SegmentArchiver::Once(const Record& record,
                                     const std::function<void()>& on_first_failure,
                                     std::string* failure) {
  try {
    Exec(record.Params);
    pacer_.Succeeded();
    return ArchiveOutcome::Archived;
  } catch (...) {
    return Retry(record, std::current_exception(), on_first_failure, failure);
  }
}

ArchiveOutcome SegmentArchiver::Retry(const Record& record, std::exception_ptr error,
                                      const std::function<void()>& on_first_failure,
                                      std::string* failure) {
  // Each pass judges the latest error, so a record whose first failure was Transient can still end
  // as Duplicate or Failed. Only a stop or a final outcome leaves the loop.
  for (bool first = true;; first = false) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      const DbFailure kind = ClassifyDbFailure(e);
      // Tested ahead of the callback and the pacer: these two are answers about the message, not
      // database trouble, and trying again would not change them.
      if (kind == DbFailure::Duplicate || kind == DbFailure::NotQueued) {
        Error("Tavrel通道%d短信发送线程%d %s", DuplicateLine(record.Segment, kind, e));
        return ArchiveOutcome::Duplicate;
      }
      if (first && on_first_failure) on_first_failure();
      // The pacer's answer limits only the lines of transient failures; a lasting failure is
      // logged each time.
      const bool log = pacer_.ShouldLog(FailureKind(e));
      if (kind != DbFailure::Transient) {
        Error("Tavrel通道%d短信发送线程%d归档已发短信出错：%s", e.what());
        // Redo passes the same string for each record of a window, so the text of the last failed
        // one remains.
        if (failure != nullptr) *failure = e.what();
        return ArchiveOutcome::Failed;
      }
      if (!WaitOut(e, log)) return ArchiveOutcome::Stopped;
    }
    try {
      Exec(record.Params);
      pacer_.Succeeded();
      return ArchiveOutcome::Archived;
    } catch (...) {
      error = std::current_exception();
    }
  }
}

void SegmentArchiver::Exec(const std::vector<db::Parameter>& params) {
  // The one procedure object serves record after record, so the previous execution is closed
  // before new parameters are bound.
  proc_.Close();
  BindParams(proc_, params);
  proc_.ExecProc();
}

void SegmentArchiver::LogFailure(const std::exception& e) {
  if (TDBErrorType::IsConnectionLost(e.what()))
    Error("Tavrel通道%d短信发送线程%d客服数据库连接断开：%s", e.what());
  else
    Error("Tavrel通道%d短信发送线程%d归档已发短信出错：%s", e.what());
}

void SegmentArchiver::Reconnect(bool log) {
  try {
    // Taken anew: the host may have moved its connection to another server meanwhile.
    Retarget(*ctx_.Connection, ctx_.HostConnectionString());
    if (log) Info("Tavrel通道%d短信发送线程%d开始连接客服数据库...");
    // Counted before Open, so failed attempts are included.
    if (ctx_.Metrics != nullptr) ctx_.Metrics->Reconnections.fetch_add(1);  // every attempt
    ctx_.Connection->Open();
    // Reached only when Open did not throw. It is set here directly, besides the comparison in
    // NoteSession.
    reconnected_ = true;
    NoteDatabase(ctx_.Metrics, true, env_);
    if (log) Info("Tavrel通道%d短信发送线程%d连接客服数据库成功！");
  } catch (const std::exception& e) {
    NoteDatabase(ctx_.Metrics, false, env_);
    if (log) Error("Tavrel通道%d短信发送线程%d重连客服数据库出错: %s", e.what());
  }
}

bool SegmentArchiver::Pause(Millis delay) {
  return SleepUnless(env_, delay, [this] { return StopAsked(); });
}

// The server can give a process id out again, so the start time is needed to tell a new session
// from the old one.
SegmentArchiver::Session SegmentArchiver::Current() const {
  return {ctx_.Connection->BackendPid(), ctx_.Connection->BackendStartMicros()};
}

// A statement on a broken connection opens it anew by itself: the caller must still learn of
// it, since the session's locks (its holder) went with the old one.
void SegmentArchiver::NoteSession(const Session& before) {
  // Only ever sets the flag; Archive and Commit clear it when they begin.
  if (Current() != before) reconnected_ = true;
}

// The format must take the pipe number, the worker number and one string, in that order; Info
// passes just the two numbers.
void SegmentArchiver::Error(const char* format, const std::string& text) {
  LogError(ctx_.Log, Format(format, ctx_.PipeNo, ctx_.WorkerNo, text.c_str()), env_);
}

void SegmentArchiver::Info(const char* format) {
  LogInfo(ctx_.Log, Format(format, ctx_.PipeNo, ctx_.WorkerNo), env_);
}

}  // namespace sptavrel
