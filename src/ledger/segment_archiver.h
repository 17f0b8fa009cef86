// Making the archive records of the segments sent, whatever the database does meanwhile.
//
// A segment is with the gateway already: without its record its queue row would be handed out
// and sent again. The records of the segments a worker sends within a short span share one
// transaction (a window): it is committed once the span (kWindowSpan) is past or it holds
// kWindowSegments, and whenever the worker is about to use the connection otherwise, so one
// commit and one wait for the disk serve them all while the journal holds their replies. The
// records go to the server only then, in one exchange: BEGIN, one call of
// pkg_sms_send.sendArchiveWindow with the window's records as arrays (one INSERT and one update
// of the queue on the server, for the whole window) and COMMIT: one round trip, one wakeup of the
// server and one statement per window instead of one per segment. The exchange may also be sent
// without waiting (Send) and its answers taken later (Land), while the worker goes on sending;
// a failure of the session already known is told at Send.
//
// When anything of a window fails (a record, its commit, or the connection), nothing of it is
// taken as committed: it is rolled back and every record made again on its own, as Archive
// makes one. There a transient failure (a lost connection, a cancelled or read-only statement, a
// busy server) is followed by a reconnection and another attempt under the worker's one rule
// for a database that went away (db_reconnect.h), for as long as it takes or until a stop is
// asked. A record this sender's earlier attempt committed (the same
// reference) counts as archived. A record of the segment that another sender made (another
// reference), or a message that is no longer queued, is a duplicate submission: it is logged
// with both references and not retried. Any other failure ends the attempts for that record.
//
// Not thread-safe: it belongs to the thread that owns the connection.
#pragma once

#include <sptavrel/host.h>

#include <atomic>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/db.h"
#include "platform/env/env.h"
#include "src/common/db_reconnect.h"
#include "src/ledger/archive_record.h"

namespace sptavrel {

// Why the database refused a record for good.
struct ArchiveFailure {
  int64_t Serial = 0;
  int32_t Order = 0;
  std::string Text;      // the error's message
  std::string SqlState;  // "" when it has none
  // "[SQLSTATE] message": the state first, so that a cut to a column keeps it.
  std::string Said() const { return (SqlState.empty() ? "" : "[" + SqlState + "] ") + Text; }
};

enum class ArchiveOutcome {
  Archived,   // committed (or found committed by this sender's own earlier attempt)
  Duplicate,  // another sender's record, or no queue row: nothing to add
  Stopped,    // a stop was asked while the database stayed away
  Failed,     // an error that another attempt cannot mend
};

class SegmentArchiver {
 public:
  static constexpr Millis kWindowSpan{20};  // unless the host chooses another span
  static constexpr size_t kWindowSegments = 64;
  static const char* const kWindowProc;  // the window's one call

  struct Context {
    db::Connection* Connection = nullptr;
    DbReconnector* Reconnector = nullptr;  // of Connection
    int32_t PipeNo = 0;
    int32_t WorkerNo = 0;
    TServiceLog* Log = nullptr;
    const std::atomic<bool>* Stop = nullptr;
    TPipeMetrics* Metrics = nullptr;  // may be null
    Millis WindowSpan = kWindowSpan;  // 0: a window is due as soon as it holds a record
  };
  SegmentArchiver(Context context, Env& env);

  // One record, committed on its own. `on_first_failure` runs once, at the first failed attempt
  // (the caller makes its journal durable there). `failure` receives the error of a Failed
  // outcome. REQUIRES: no window open or in flight.
  ArchiveOutcome Archive(const ArchivedSegment& segment,
                         const std::function<void()>& on_first_failure,
                         std::string* failure = nullptr);

  // The record joins the window (opening one); nothing is sent yet. REQUIRES: the window is
  // committed before the connection is used otherwise (a fetch must find its records made).
  void Start(ArchivedSegment segment);
  bool Open() const { return !window_.empty(); }
  // Whether the window should be committed now: its span is past, or it is full.
  bool Due() const;
  // Commits the window, making its records again one by one when that fails; the outcome of
  // each record, in the order they were started. Arguments as for Archive. REQUIRES: no window
  // in flight.
  std::vector<ArchiveOutcome> Commit(const std::function<void()>& on_first_failure,
                                     std::string* failure = nullptr);
  // Commit in two steps, so that the worker sends the next segments while the server makes the
  // window's records: Send puts the open window in flight (its exchange sent whole, answers not
  // awaited; false when it could not be sent, which Land then deals with), and Land takes its
  // answers and settles it as Commit does. Between the two the connection takes nothing else,
  // and the next window only opens (Start); Land comes before any other use. REQUIRES for Send:
  // a window open, none in flight; for Land: one in flight.
  bool Send();
  bool InFlight() const { return flight_.has_value(); }
  std::vector<ArchiveOutcome> Land(const std::function<void()>& on_first_failure,
                                   std::string* failure = nullptr);

  // The failures of the records the last Archive or Commit ended Failed, in their order.
  const std::vector<ArchiveFailure>& Failures() const { return failures_; }
  const ArchiveFailure* FailureOf(int64_t serial, int32_t order) const;

  // Leaves the message queued for the operator, with its cause (pkg_sms_send.strandSms): no
  // sender is handed it again. Throws db::DbError. REQUIRES: no window open or in flight.
  void StrandMessage(int64_t serial, const std::string& cause);
  // The same on any connection.
  static void StrandOn(db::Connection* connection, int64_t serial, const std::string& cause);
  // Whether `failure` is the database refusing the record itself (its data, a constraint), which
  // strands its message, rather than a fault of the contract, which ends the worker.
  static bool Refuses(const ArchiveFailure& failure);

  // A call that commits with the window's records, after them in their transaction: sent with
  // the next Commit, once. When the window fails and its records are made again one by one, the
  // call is dropped with it (WindowCommitted() tells).
  void CommitAlso(std::string proc_name, std::vector<db::Parameter> params);
  // Whether the last Commit (or Land) committed the window whole, in one go, the CommitAlso call
  // with it.
  bool WindowCommitted() const { return window_committed_; }

  // Whether the archive holds a record of the segment. Throws db::DbError. REQUIRES: no window
  // open or in flight.
  bool HasRecord(int64_t serial, int32_t order);

  // Whether the connection was opened anew during the last Archive or Commit.
  bool Reconnected() const { return reconnected_; }

 private:
  struct Session {
    int Pid = 0;
    int64_t StartMicros = 0;
    bool operator==(const Session&) const = default;
  };

  // The window's exchange sent; null when it went, else why it did not.
  std::exception_ptr SendWindow(const std::vector<ArchivedSegment>& window);
  // The window's records made again one by one, after its commit failed with `error`.
  std::vector<ArchiveOutcome> Redo(const std::vector<ArchivedSegment>& window,
                                   std::exception_ptr error,
                                   const std::function<void()>& on_first_failure,
                                   std::string* failure);
  // One attempt, then Retry should it fail.
  ArchiveOutcome Once(const ArchivedSegment& segment, const std::function<void()>& on_first_failure,
                      std::string* failure);
  // Attempts after the first one failed with `error`.
  ArchiveOutcome Retry(const ArchivedSegment& segment, std::exception_ptr error,
                       const std::function<void()>& on_first_failure, std::string* failure);
  // Before a window is made again: a transient failure is told, reconnected and waited out.
  bool Recover(std::exception_ptr error);
  // A transient failure: counted, told once per outage, reconnected and paused; false when a
  // stop was asked.
  bool WaitOut(const std::exception& e);
  void Exec(const std::vector<db::Parameter>& params);
  void Succeeded();
  void LogFailure(const std::exception& e);
  Session Current() const;
  void NoteSession(const Session& before);
  void Error(const char* format, const std::string& text);

  Context ctx_;
  Env& env_;
  db::StoredProc proc_;
  db::Batch batch_;
  bool reconnected_ = false;
  bool window_committed_ = false;
  // The open window's records; their parameters are built when they are sent (the window's as
  // arrays, a record made again on its own as a list).
  std::vector<ArchivedSegment> window_;
  std::vector<ArchiveFailure> failures_;  // of the last Archive, Commit or Land

  std::optional<std::pair<std::string, std::vector<db::Parameter>>> also_;
  SteadyPoint opened_{};
  Session start_;  // the session when the window opened
  // The window sent and not yet landed.
  struct Flight {
    std::vector<ArchivedSegment> Records;
    std::exception_ptr Error;  // why its exchange could not be sent
    Session Start;             // the session when it opened
  };
  std::optional<Flight> flight_;
};

// The host's choice of window span, within 0 to 1 s; the default without a host.
Millis ArchiveWindowSpan(const THostContext* host);

}  // namespace sptavrel
