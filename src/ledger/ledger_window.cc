// The commit side of the ledger: the archive window's records committed and settled, a record
// the database refuses stranded for the operator, the records of messages that were not sent,
// and the ledger's own bookkeeping.
#include <stdexcept>

#include "platform/text/text.h"
#include "src/common/db_retry.h"
#include "src/common/service_log.h"
#include "src/ledger/ledger.h"
#include "src/status/status_wakeup.h"

namespace sptavrel {

// Every record of a window is settled before a failed one ends the run.
Step SegmentLedger::Commit() { return CommitWindows(/*wait=*/true); }

// The window in flight is landed before the open one is sent: one connection carries one
// exchange at a time, and the segments of both were sent. The open one is landed too when the
// caller is about to use the connection (`wait`), when it could not be sent (the session is
// gone: nothing more goes out before that is dealt with), or when the first landing ended
// anything but clean: the worker is then about to stop, refetch or end, and takes nothing in
// flight with it.
Step SegmentLedger::CommitWindows(bool wait) {
  Landing landing = Land();
  if (!window_.empty()) {
    const bool sent = Launch();
    if (wait || !sent || !landing.Clean()) landing.Add(Land());
  }
  return Finish(landing);
}

// The outcomes are in the file before their records are asked for: a process that dies while
// they are under way leaves no call in doubt. A journal that cannot take them does not stop the
// records (they are worth more), but ends the run once they are in.
bool SegmentLedger::Launch() {
  Flight& flight = flight_.emplace();
  flight.Entries.swap(window_);
  flight.Unwritten = WriteKept();
  // The window's segments were sent: they are archived whatever became of the files.
  if (LookAtFiles(true)) {
    try {
      NotePosition();
    } catch (const journal::JournalError& e) {
      flight.Unsynced = e;
    }
  }
  flight.Position = sent_position_;
  sent_position_.reset();
  return archiver_.Send();
}

SegmentLedger::Landing SegmentLedger::Land() {
  Landing landing;
  if (!flight_) return landing;
  Flight flight = std::move(*flight_);
  flight_.reset();
  const std::vector<WindowEntry>& entries = flight.Entries;
  landing.Unwritten = flight.Unwritten;
  // Once the database fails the outcomes must outlive the outage: a journal that cannot be made
  // durable does not stop the archive's attempts (a record is worth more), but ends the run.
  landing.Unsynced = flight.Unsynced;
  const std::vector<ArchiveOutcome> outcomes = archiver_.Land([&] {
    try {
      journal_.Sync();
    } catch (const journal::JournalError& e) {
      landing.Unsynced = e;
    }
  });
  if (archiver_.WindowCommitted() && flight.Position) recorded_ = flight.Position;
  // Accepted segments now wait for their status: the status worker's pause may end.
  NotifyStatusWaiting();
  if (archiver_.Reconnected()) {
    reconnected_ = true;
    fence_.Forget();
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    if (outcomes[i] == ArchiveOutcome::Failed) {
      const ArchiveFailure* failure =
          archiver_.FailureOf(entries[i].Key.Serial, entries[i].Key.Order);
      if (failure != nullptr && SegmentArchiver::Refuses(*failure))
        StrandRefused(entries[i], *failure);
      else if (!landing.Failed)
        landing.Failed = entries[i];
    } else if (Settle(outcomes[i], entries[i]) == Step::Stop) {
      landing.Stopped = true;
    }
  }
  return landing;
}

void SegmentLedger::Landing::Add(Landing other) {
  if (!Failed) Failed = std::move(other.Failed);
  if (!Unwritten) Unwritten = std::move(other.Unwritten);
  if (!Unsynced) Unsynced = std::move(other.Unsynced);
  Stopped = Stopped || other.Stopped;
}

Step SegmentLedger::Finish(const Landing& landing) {
  if (landing.Failed) Settle(ArchiveOutcome::Failed, *landing.Failed);  // throws
  if (landing.Unwritten) Broken(*landing.Unwritten);
  if (landing.Unsynced) Broken(*landing.Unsynced);
  if (files_changed_ || landing.Stopped) return Step::Stop;
  return reconnected_ ? Step::Refetch : Step::Next;
}

std::optional<journal::JournalError> SegmentLedger::WriteKept() {
  replies_.Write();
  try {
    journal_.Flush();
  } catch (const journal::JournalError& e) {
    return e;
  }
  return std::nullopt;
}

Step SegmentLedger::Settle(ArchiveOutcome outcome, const WindowEntry& entry) {
  const SubmissionKey& key = entry.Key;
  try {
    switch (outcome) {
      case ArchiveOutcome::Archived:
      case ArchiveOutcome::Duplicate:
        Move(key, SegmentEvent::Recorded);
        // Staged: a done record lost with the process only makes the replay repeat this
        // sender's own record, which changes nothing.
        journal_.StageDone(key);
        Move(key, SegmentEvent::Settled);
        states_.erase(key);
        ctx_.Pending->Remove(key.Serial, this);
        return Step::Next;
      case ArchiveOutcome::Stopped:
        // The outcome was made durable at the window's first failure: the next start archives
        // it from the journal.
        Info("Tavrel通道%d短信发送线程%d %s",
             "segment " + std::to_string(key.Order) + " of message " + std::to_string(key.Serial) +
                 " stays in the journal; the next run archives it");
        return Step::Stop;
      case ArchiveOutcome::Failed:
        throw std::runtime_error("archive failed");
    }
  } catch (const journal::JournalError& e) {
    Broken(e);
  }
  return Step::Stop;
}

Step SegmentLedger::RecordUnsent(const ArchivedSegment& segment) {
  switch (archiver_.Archive(segment, nullptr)) {
    case ArchiveOutcome::Stopped:
      return Step::Stop;
    case ArchiveOutcome::Failed:
      throw std::runtime_error("the archive record of a message that was not sent failed");
    default:
      if (archiver_.Reconnected()) {
        reconnected_ = true;
        fence_.Forget();
      }
      return reconnected_ ? Step::Refetch : Step::Next;
  }
}

void SegmentLedger::Strand(int64_t serial, const std::string& cause) {
  archiver_.StrandMessage(serial, cause);
  if (ctx_.Metrics != nullptr) ctx_.Metrics->Stranded.fetch_add(1);
  Error("Tavrel通道%d短信发送线程%d %s: left queued for the operator", cause);
}

// One message the database will not take must not stop the pipe, nor come back at every start:
// it is left queued for the operator with its cause, its whole record in the log, and its
// journal entry is settled, so that it is never sent again. Only a strand that cannot be written
// ends the worker.
void SegmentLedger::StrandRefused(const WindowEntry& entry, const ArchiveFailure& failure) {
  const SubmissionKey& key = entry.Key;
  const std::string cause = failure.Said();
  Error("Tavrel通道%d短信发送线程%d %s",
        "the database refuses the archive record of segment " + std::to_string(key.Order) +
            " of message " + std::to_string(key.Serial) + " (mobile " + entry.Mobile +
            ", reference \"" + entry.Reference + "\", cause \"" + entry.Cause + "\"): " + cause +
            "; the message is stranded for the operator and not sent again");
  Strand(key.Serial, "archive refused: " + cause);
  Move(key, SegmentEvent::Refused);
  try {
    journal_.Done(key, /*recorded=*/false);
  } catch (const journal::JournalError& e) {
    Broken(e);
  }
  Move(key, SegmentEvent::Settled);
  states_.erase(key);
  ctx_.Pending->Remove(key.Serial, this);
}

void SegmentLedger::Move(const SubmissionKey& key, SegmentEvent event) {
  auto it = states_.find(key);
  if (it == states_.end())
    throw SegmentStepError("segment " + std::to_string(key.Order) + " of message " +
                           std::to_string(key.Serial) + " is not in the ledger");
  it->second = Advance(it->second, event);
}

// Whatever the window holds is committed first: those segments were sent. From then on the
// ledger sends nothing.
void SegmentLedger::Broken(const std::exception& e) {
  if (!broken_) {
    broken_ = true;
    Error("Tavrel通道%d短信发送线程%d cannot write its journal, so it sends nothing more: %s",
          e.what());
    try {
      Commit();
    } catch (const std::exception&) {
      // The journal is what failed; the archive's own failure was logged where it happened.
    }
  }
  throw JournalBroken(e.what());
}

void SegmentLedger::Error(const char* format, const std::string& text) {
  LogError(ctx_.Log, Format(format, settings_.PipeNo, settings_.WorkerNo, text.c_str()), env_);
}

void SegmentLedger::Info(const char* format, const std::string& text) {
  LogInfo(ctx_.Log, Format(format, settings_.PipeNo, settings_.WorkerNo, text.c_str()), env_);
}

void SegmentLedger::Detail(const char* format, const std::string& text) {
  LogDetail(ctx_.Log, Format(format, settings_.PipeNo, settings_.WorkerNo, text.c_str()), env_);
}

}  // namespace sptavrel
