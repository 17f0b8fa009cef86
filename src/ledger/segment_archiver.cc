/*
 * Records gather in window_, move to flight_ when their exchange is sent, and come out of Land as
 * one outcome each, in the same order. A window that fails takes a slower path: Recover readies
 * the connection, then Once and Retry make each record separately. Errors travel as exception_ptr
 * from the step that met them to the one that classifies them. Archive enters the same
 * single-record path directly. The failure list and the reconnection flag are cleared at the start
 * of each Archive, Commit or Land, so read them before the next one.
 */
#include "src/ledger/segment_archiver.h"

#include <algorithm>
#include <utility>

#include "platform/text/text.h"
#include "src/common/db_params.h"
#include "src/common/db_retry.h"
#include "src/common/service_log.h"
#include "src/common/untpub.h"

namespace sptavrel {
namespace {

std::string DuplicateLine(const ArchivedSegment& segment, DbFailure kind, const std::exception& e) {
  // A submission that was not accepted is logged with an empty reference.
  const std::string mine = segment.Result.Accepted() ? segment.Result.Reference : std::string();
  const std::string theirs =
      kind == DbFailure::NotQueued ? std::string("the message is no longer queued") : e.what();
  return "duplicate submission: segment " + std::to_string(segment.Order) + " of message " +
         std::to_string(segment.Serial) + " was sent here with reference \"" + mine + "\"; " +
         theirs;
}

}  // namespace

Millis ArchiveWindowSpan(const THostContext* host) {
  if (host == nullptr) return SegmentArchiver::kWindowSpan;
  // A host value of 5000 becomes 1000 ms and -5 becomes 0, which makes a window due with its first
  // record.
  return Millis(std::clamp(host->ArchiveWindowMs, 0, 1000));
}

SegmentArchiver::SegmentArchiver(Context context, Env& env)
    : ctx_(std::move(context)),
      env_(env),
      proc_(ctx_.Connection, "pkg_sms_send.sendArchive"),
      batch_(ctx_.Connection) {}

const char* const SegmentArchiver::kWindowProc = "pkg_sms_send.sendArchiveWindow";

ArchiveOutcome SegmentArchiver::Archive(const ArchivedSegment& segment,
                                        const std::function<void()>& on_first_failure,
                                        std::string* failure) {
  reconnected_ = false;
  failures_.clear();
  const Session before = Current();
  const ArchiveOutcome outcome = Once(segment, on_first_failure, failure);
  NoteSession(before);
  return outcome;
}

// Taken by value: the ledger's record, made for this call, is moved in rather than copied.
void SegmentArchiver::Start(ArchivedSegment segment) {
  // Only the first record sets the clock and the session, so the span runs from the oldest record
  // and later ones do not extend it.
  if (window_.empty()) {
    opened_ = env_.SteadyNow();
    start_ = Current();
  }
  window_.push_back(std::move(segment));
}

bool SegmentArchiver::Due() const {
  return !window_.empty() &&
         (window_.size() >= kWindowSegments || env_.SteadyNow() - opened_ >= ctx_.WindowSpan);
}

std::vector<ArchiveOutcome> SegmentArchiver::Commit(const std::function<void()>& on_first_failure,
                                                    std::string* failure) {
  reconnected_ = false;
  failures_.clear();
  window_committed_ = false;
  // With no records nothing is sent, and a call left by CommitAlso stays in also_ for the next
  // window.
  if (window_.empty()) return {};
  // The result can be ignored: a send error is kept in the flight, and Land makes the records
  // again from there.
  Send();
  return Land(on_first_failure, failure);
}

bool SegmentArchiver::Send() {
  Flight& flight = flight_.emplace();
  // The swap leaves window_ empty, so Start can open the next window while this one is in flight.
  flight.Records.swap(window_);
  flight.Start = start_;
  flight.Error = SendWindow(flight.Records);
  // Cleared only after SendWindow has read it, and whether or not the exchange went out, so the
  // call cannot join a later window.
  also_.reset();
  return !flight.Error;
}

std::vector<ArchiveOutcome> SegmentArchiver::Land(const std::function<void()>& on_first_failure,
                                                  std::string* failure) {
  reconnected_ = false;
  failures_.clear();
  window_committed_ = false;
  if (!flight_) return {};
  Flight flight = std::move(*flight_);
  flight_.reset();
  // An exchange that was never sent has no answers to wait for, so its error goes straight to
  // Redo.
  std::exception_ptr error = flight.Error;
  if (!error) {
    try {
      batch_.Wait();
      Succeeded();
    } catch (...) {
      // Committed or not (an answer lost with the connection), the records are made again: this
      // sender's own are found there.
      error = std::current_exception();
    }
  }
  std::vector<ArchiveOutcome> outcomes;
  if (error) {
    outcomes = Redo(flight.Records, error, on_first_failure, failure);
  } else {
    window_committed_ = true;
    outcomes.assign(flight.Records.size(), ArchiveOutcome::Archived);
  }
  // Compared with the session at the window's opening, not at landing, so a reconnection at any
  // point since the first record is noticed.
  NoteSession(flight.Start);
  return outcomes;
}

// BEGIN, the window's records in one call and COMMIT in one exchange: they all run on one
// session, so a silent reconnection cannot split the window; another statement of the same
// transaction goes between the call and the COMMIT.
std::exception_ptr SegmentArchiver::SendWindow(const std::vector<ArchivedSegment>& window) {
  // Building the arrays is inside the try as well, so a failure there is handed on like a failed
  // send instead of leaving Send as an exception.
  try {
    ArchiveColumns columns(window.size());
    for (const ArchivedSegment& segment : window) columns.Add(segment);
    batch_.Clear();
    batch_.AddStatement("BEGIN");
    batch_.AddCall(kWindowProc, columns.Take());
    if (also_) batch_.AddCall(also_->first, also_->second);
    batch_.AddStatement("COMMIT");
    batch_.Send();
    return nullptr;
  } catch (...) {
    return std::current_exception();
  }
}

std::vector<ArchiveOutcome> SegmentArchiver::Redo(const std::vector<ArchivedSegment>& window,
                                                  std::exception_ptr error,
                                                  const std::function<void()>& on_first_failure,
                                                  std::string* failure) {
  // Called once for the whole window; Once gets nullptr below, so the records do not call it
  // again.
  if (on_first_failure) on_first_failure();
  std::vector<ArchiveOutcome> outcomes;
  bool stopped = !Recover(error);
  for (const ArchivedSegment& segment : window) {
    // After a stop the remaining records are not attempted but still get an outcome, keeping the
    // result as long as the window: if the second of three stops, the result is Archived, Stopped,
    // Stopped.
    outcomes.push_back(stopped ? ArchiveOutcome::Stopped : Once(segment, nullptr, failure));
    stopped = stopped || outcomes.back() == ArchiveOutcome::Stopped;
  }
  return outcomes;
}

bool SegmentArchiver::Recover(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    // The connection may still be inside the failed transaction, which has to end before the
    // records can be made one by one. Returning true lets that go ahead; false comes only from
    // WaitOut, on a stop.
    if (ClassifyDbFailure(e) != DbFailure::Transient) {
      // The record that failed fails again on its own, and is reported then.
      db::RollBackOrClose(*ctx_.Connection);
      return true;
    }
    return WaitOut(e);
  }
  return true;
}

bool SegmentArchiver::WaitOut(const std::exception& e) {
  if (ctx_.Metrics != nullptr) ctx_.Metrics->ArchiveRetries.fetch_add(1);
  // The line logged is built from the original error, not from the text the reconnector passes.
  return ctx_.Reconnector->Recover(e, [&](const std::string&) { LogFailure(e); });
}

ArchiveOutcome SegmentArchiver::Once(const ArchivedSegment& segment,
                                     const std::function<void()>& on_first_failure,
                                     std::string* failure) {
  try {
    Exec(SendArchiveParams(segment));
    Succeeded();
    return ArchiveOutcome::Archived;
  } catch (...) {
    return Retry(segment, std::current_exception(), on_first_failure, failure);
  }
}

ArchiveOutcome SegmentArchiver::Retry(const ArchivedSegment& segment, std::exception_ptr error,
                                      const std::function<void()>& on_first_failure,
                                      std::string* failure) {
  // Each pass first judges the latest error and then makes another attempt, whose own error feeds
  // the next pass. Only a transient error reaches the attempt; every other kind returns.
  for (bool first = true;; first = false) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      const DbFailure kind = ClassifyDbFailure(e);
      // Tested before on_first_failure, so a record found to be a duplicate at its first attempt
      // does not trigger the callback.
      if (kind == DbFailure::Duplicate || kind == DbFailure::NotQueued) {
        Error("Tavrel通道%d短信发送线程%d %s", DuplicateLine(segment, kind, e));
        return ArchiveOutcome::Duplicate;
      }
      if (first && on_first_failure) on_first_failure();
      if (kind != DbFailure::Transient) {
        Error("Tavrel通道%d短信发送线程%d归档已发短信出错：%s", e.what());
        if (failure != nullptr) *failure = e.what();
        // Only a DbError carries a state; any other exception is kept with an empty one.
        const auto* db_error = dynamic_cast<const db::DbError*>(&e);
        failures_.push_back({segment.Serial, segment.Order, e.what(),
                             db_error != nullptr ? db_error->SqlState() : std::string()});
        return ArchiveOutcome::Failed;
      }
      if (!WaitOut(e)) return ArchiveOutcome::Stopped;
    }
    try {
      Exec(SendArchiveParams(segment));
      Succeeded();
      return ArchiveOutcome::Archived;
    } catch (...) {
      error = std::current_exception();
    }
  }
}

void SegmentArchiver::Exec(const std::vector<db::Parameter>& params) {
  // One proc_ serves record after record, so it is closed before new parameters are bound, also
  // after an attempt that threw.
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

// The pointer leads into failures_ and is valid only until the next Archive, Commit or Land clears
// the list.
const ArchiveFailure* SegmentArchiver::FailureOf(int64_t serial, int32_t order) const {
  for (const ArchiveFailure& f : failures_)
    if (f.Serial == serial && f.Order == order) return &f;
  return nullptr;
}

void SegmentArchiver::StrandMessage(int64_t serial, const std::string& cause) {
  StrandOn(ctx_.Connection, serial, cause);
}

void SegmentArchiver::StrandOn(db::Connection* connection, int64_t serial,
                               const std::string& cause) {
  db::StoredProc proc(connection, "pkg_sms_send.strandSms");
  proc.CreateParameter("p_serial", db::DataType::String, 20, std::to_string(serial));
  // Cut to the parameter's declared 200 characters, so a long error text cannot exceed it.
  proc.CreateParameter("p_cause", db::DataType::String, 200, text::CutToChars(cause, 200));
  proc.ExecProc();
}

bool SegmentArchiver::Refuses(const ArchiveFailure& failure) {
  // The error is rebuilt from its saved text and state, so the same classification applies here as
  // when it was caught.
  return ClassifyDbFailure(db::DbError(failure.Text, failure.SqlState)) == DbFailure::Refused;
}

void SegmentArchiver::CommitAlso(std::string proc_name, std::vector<db::Parameter> params) {
  // One call at most is waiting: a second one before the window is sent replaces the first.
  also_.emplace(std::move(proc_name), std::move(params));
}

bool SegmentArchiver::HasRecord(int64_t serial, int32_t order) {
  db::StoredProc proc(ctx_.Connection, "pkg_sms_send.getArchivedSegments");
  proc.CreateParameter("p_serial", db::DataType::String, 20, std::to_string(serial));
  proc.Open();
  for (; !proc.Eof(); proc.Next())
    if (proc.FieldAsString("l_order") == std::to_string(order)) return true;
  return false;
}

void SegmentArchiver::Succeeded() { ctx_.Reconnector->Answered(); }

// The process id alone is not enough, since the system can give a new backend the id of an old
// one; the start time tells them apart.
SegmentArchiver::Session SegmentArchiver::Current() const {
  return {ctx_.Connection->BackendPid(), ctx_.Connection->BackendStartMicros()};
}

// A statement on a broken connection opens it anew by itself: the caller must still learn of
// it, since the session's locks (its holder) went with the old one.
void SegmentArchiver::NoteSession(const Session& before) {
  // Only ever raises the flag; the public entry points lower it before they begin.
  if (Current() != before) reconnected_ = true;
}

void SegmentArchiver::Error(const char* format, const std::string& text) {
  // The pipe number, worker number and text are passed in this order, so every format given here
  // needs two integer fields and then a string.
  LogError(ctx_.Log, Format(format, ctx_.PipeNo, ctx_.WorkerNo, text.c_str()), env_);
}

}  // namespace sptavrel
