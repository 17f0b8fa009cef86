// SegmentLedger: everything that keeps the segments of one send worker sent once and recorded
// once. It owns the worker's journal, its archive window, its lease fence, its share of the
// process's pending set and the settling of what an earlier run left in the journal. One entry,
// Submit, takes a segment from leased to in flight to replied; Commit takes the window's segments
// on to archived and done (segment_state.h holds the table, docs/send.md tells it whole).
//
// The worker fetches, prepares and hands segments over; it commits (Commit) before it uses the
// connection for anything else, so that a fetch always finds the records of what was sent. A
// window that falls due between two segments is sent without waiting for its answers (it is "in
// flight"), which the ledger takes when the next window falls due or at the next Commit: the
// server makes one window's records while the gateway answers the next window's segments.
//
// Not thread-safe: it belongs to its worker's thread (or to the starter while it settles a
// journal left behind). The pending set it shares is thread-safe.
#pragma once

#include <sptavrel/host.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "platform/env/env.h"
#include "src/common/db_reconnect.h"
#include "src/common/log_batch.h"
#include "src/contracts/gateway.h"
#include "src/ledger/file_identity.h"
#include "src/ledger/journal_position.h"
#include "src/ledger/journal_replay.h"
#include "src/ledger/lease_fence.h"
#include "src/ledger/pending_segments.h"
#include "src/ledger/segment_archiver.h"
#include "src/ledger/segment_state.h"
#include "src/ledger/settled_segments.h"
#include "src/ledger/submission_journal.h"

namespace sptavrel {

struct LedgerSettings {
  int32_t PipeNo = 0;
  int32_t WorkerNo = 0;
  std::chrono::seconds Lease{600};  // what the worker's session asks of the database
  Millis GatewayBound{30000};       // the longest gateway call: the HTTP client's own bound
  Millis ArchiveWindow = SegmentArchiver::kWindowSpan;
  bool InDoubtResend = false;
  std::string JournalPath;
  // How long settled segments stay in the journal to be checked against the archive after a
  // reconnection (ReconcileMinutes).
  Millis Reconcile = SettledSegments::kDefaultSpan;
};

struct LedgerContext {
  db::Connection* Connection = nullptr;  // the worker's own
  DbReconnector* Reconnector = nullptr;  // of Connection
  PendingSegments* Pending = nullptr;    // the process's
  TServiceLog* Log = nullptr;
  TPipeMetrics* Metrics = nullptr;  // may be null
  const std::atomic<bool>* Stop = nullptr;
  // Waits for the account's turn to send (its pace after a rate hold), calling `before_wait`
  // before each pause of the wait; false when a stop came meanwhile. Null: no pace.
  std::function<bool(const std::function<void()>& before_wait)> AwaitTurn;
  // The state folder and instance the group shares, watched with the journal (file_identity.h);
  // null: only the journal is watched.
  StateFiles* State = nullptr;
};

// How a step of the ledger ends for its worker.
enum class Step {
  Next,     // go on with the next segment, or the next message
  Refetch,  // drop the rest of the batch: its leases are not known to be this worker's now
  Stop,     // a stop was asked (and the open window committed, or left in the journal)
  Held,     // the gateway held the account: nothing was sent; wait, then fetch again
  Skip,     // another worker's journal holds a segment of this message: leave it for now
  // The gateway could not be reached, or said "not now": nothing was delivered. The pipe waits
  // for its gateway, then the same segment goes first.
  Unavailable,
};

struct Submitted {
  Step Then = Step::Next;
  std::optional<Outcome> Result;  // set when the gateway was asked
};

// The journal cannot be written: the worker must send nothing more.
class JournalBroken : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

class SegmentLedger {
 public:
  // Opens and locks the journal through `env`. Throws JournalError (another process holds it, or
  // it cannot be opened).
  SegmentLedger(LedgerSettings settings, LedgerContext context, Env& env);
  ~SegmentLedger();  // leaves the pending set; writes nothing
  SegmentLedger(const SegmentLedger&) = delete;
  SegmentLedger& operator=(const SegmentLedger&) = delete;

  // Bytes of a torn tail dropped when the journal was read.
  size_t DroppedBytes() const { return journal_.DroppedBytes(); }
  const std::string& JournalPath() const { return journal_.Path(); }
  bool HasPending() const { return journal_.HasPending(); }
  // Serials of the segments the journal holds without an archive record.
  std::vector<int64_t> PendingSerials() const;

  // Settles what an earlier run left in the journal (journal_replay.h), once the journal was
  // compared with what the database knows of it: a damaged one is settled from its intact
  // records and set aside, the rows of its holders left in doubt (journal_damage.h). `resend` is
  // used only with InDoubtResend. `wait`: a database that is away is waited for (until a stop),
  // else asked once. False when not everything could be settled now.
  bool SettleJournal(const Resender& resend, bool wait = true);
  // Whether the journal holds nothing pending and keeps no settled segment.
  bool HoldsNothing() const { return !journal_.HasPending() && journal_.Settled().Empty(); }

  // A fetch asked for at `asked` renewed every lease of the holder.
  void LeaseConfirmed(SteadyPoint asked);
  // Nothing is known of the leases any more (a failed fetch, a reconnection).
  void LeaseUnknown() { fence_.Forget(); }
  bool LeaseSafe() const { return fence_.Safe(env_.SteadyNow()); }

  // One segment: the journal learns of the call before it is made, with one write that also
  // carries what was staged since the last (the previous segment's outcome, the done records of
  // the last window); its outcome is staged at once and reaches the file with the next write,
  // which comes before any other gateway call, any wait and any use of the database. Its record
  // joins the archive window, which is sent first when it is due (the window sent before it
  // landed first). The window's records are thus made while the gateway already answers the next
  // segments, and the journal holds their outcomes meanwhile; a window of span 0 is landed
  // before the next call. A segment the gateway held, or could not take (unavailable), is
  // done without a record and goes out later; a segment's third HTTP 500 is taken as a refusal;
  // a call without an answer is archived as an unknown outcome (sent once more first with
  // InDoubtResend, recorded before). Throws JournalBroken when the journal cannot be written
  // (once the window is committed), and what Commit throws.
  Submitted Submit(const SubmissionBegin& segment, Gateway& gateway, const Account& account);
  // The gateway asked once more for a segment found in flight (InDoubtResend).
  Outcome Call(const SubmissionBegin& segment, Gateway& gateway, const Account& account);

  // Lands the window in flight and commits the open one, if any, and settles their segments (all
  // of them before a failed one is told): Next; Refetch when the connection
  // was opened anew meanwhile (the holder's lock went with the old session); Stop when a stop
  // came while the database stayed away (the outcomes stay in the journal, made durable). A
  // record the database refuses for good (its data, a constraint of the host's) strands its
  // message for the operator, and the rest go on. Throws when a record fails otherwise (the
  // contract itself: a missing procedure), or its strand cannot be written, once the others are
  // settled.
  Step Commit();

  // A message that yields no segment: recorded once as failed, nothing sent. REQUIRES: no window
  // open or in flight (Commit first). Throws when the record fails for good.
  Step RecordUnsent(const ArchivedSegment& segment);
  // Leaves a message queued for the operator, with its cause (pkg_sms_send.strandSms). REQUIRES:
  // no window open. Throws db::DbError.
  void Strand(int64_t serial, const std::string& cause);
  // At the worker's end: empties the journal when nothing in it is pending or kept, else writes
  // it anew when it has grown (logged when it cannot be). Nothing when its files changed. Never
  // throws.
  void EmptyJournalIfDone();

  // Whether the journal, the state folder and the instance file are still the ones opened;
  // looked at once a second at most. Once they are not, it is logged, the group's other workers
  // are told, and the ledger sends nothing more (Submit and Commit end with Stop).
  bool FilesIntact();

  // Before a fetch: after a reconnection (or before the first fetch), the settled segments the
  // journal keeps are checked against the archive and the missing ones archived again
  // (reconcile.h). Throws db::DbError as a fetch does.
  void ReconcileIfReconnected();
  // The same, now: how many the archive lacked. Throws db::DbError.
  size_t Reconcile();

 private:
  // A segment of the open window, with what its strand line needs.
  struct WindowEntry {
    SubmissionKey Key;
    std::string Mobile;
    std::string Reference;
    std::string Cause;
  };

  // The window sent and not yet landed: its segments, and what its launch met.
  struct Flight {
    std::vector<WindowEntry> Entries;
    std::optional<journal::JournalError> Unwritten, Unsynced;
    std::optional<JournalPosition> Position;  // sent with it, recorded once it committed
  };

  // What the landing of a window came to, told once every window in flight is landed.
  struct Landing {
    std::optional<WindowEntry> Failed;  // the first record that failed otherwise than refused
    std::optional<journal::JournalError> Unwritten, Unsynced;
    bool Stopped = false;
    bool Clean() const { return !Failed && !Unwritten && !Unsynced && !Stopped; }
    void Add(Landing other);
  };

  Step CommitWindows(bool wait);
  // The open window's records sent, their outcomes in the file first; false when they could
  // not be.
  bool Launch();
  // The window in flight, if any, landed and its segments settled; a failure is told by Finish.
  Landing Land();
  Step Finish(const Landing& landing);
  Step BeforeCall(const SubmissionKey& key);
  // A call answered unavailable or without an answer, turned into what it comes to.
  Outcome Judged(const SubmissionBegin& segment, Gateway& gateway, const Account& account,
                 Outcome result);
  Outcome ResendInDoubt(const SubmissionBegin& segment, Gateway& gateway, const Account& account,
                        const Outcome& first);
  bool LookAtFiles(bool now);
  // Before a window's commit: the journal synced once a second, and its position sent with the
  // window when it moved.
  void NotePosition();
  void Answered(const SubmissionBegin& segment, const Outcome& result);
  // A segment that went nowhere (held, unavailable): done in the journal without a record.
  Step Unsent(const SubmissionBegin& segment, const Outcome& result, SegmentEvent event, Step then);
  Step Settle(ArchiveOutcome outcome, const WindowEntry& entry);
  // A record the database refuses for good: its message stranded with the whole record logged.
  void StrandRefused(const WindowEntry& entry, const ArchiveFailure& failure);
  // Before the worker waits or the database is asked: the journal's staged records and the kept
  // log lines are written. Nullopt when the journal took them, else its error.
  std::optional<journal::JournalError> WriteKept();
  // The steps of a segment of this run, through the table of segment_state.h.
  void Move(const SubmissionKey& key, SegmentEvent event);
  [[noreturn]] void Broken(const std::exception& e);
  void Error(const char* format, const std::string& text);
  void Info(const char* format, const std::string& text);
  void Detail(const char* format, const std::string& text);

  const LedgerSettings settings_;
  const LedgerContext ctx_;
  Env& env_;
  SubmissionJournal journal_;
  LogBatch replies_;  // the detail lines of the gateway's replies, written with the window
  SegmentArchiver archiver_;
  LeaseFence fence_;
  std::map<SubmissionKey, SegmentState> states_;  // the segments of this run not yet done
  std::vector<WindowEntry> window_;               // the segments of the archiver's open window
  std::optional<Flight> flight_;
  std::map<SubmissionKey, int> http500_;  // the HTTP 500s each segment of this run met
  bool reconnected_ = false;              // since the leases were last confirmed
  bool broken_ = false;                   // the journal failed: nothing more is sent
  FileWatch watch_;
  bool files_changed_ = false;  // the journal or the state is not the one opened: nothing is sent
  std::optional<SteadyPoint> last_sync_;
  std::optional<JournalPosition> recorded_, sent_position_;  // the database's, and the window's
  struct Session {
    int Pid = 0;
    int64_t StartMicros = 0;
    bool operator==(const Session&) const = default;
  };
  std::optional<Session> reconciled_;  // the session the settled segments were last checked on
  bool reconcile_due_ = false;
};

}  // namespace sptavrel
