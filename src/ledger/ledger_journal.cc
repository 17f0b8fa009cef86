// The segment ledger's dealings with its journal's file: the settling of what an earlier run left
// (compared first with what the database knows of the journal), the look at whether its files
// are still its own, the position recorded with each window, the check of the settled segments
// against the archive after a reconnection, and the emptying at the end.
#include <optional>
#include <string>

#include "src/common/db_retry.h"
#include "src/common/service_log.h"
#include "src/ledger/journal_damage.h"
#include "src/ledger/ledger.h"
#include "src/ledger/reconcile.h"

namespace sptavrel {

bool SegmentLedger::SettleJournal(const Resender& resend, bool wait) {
  const auto tell = [this](const std::string& why) {
    Error("Tavrel通道%d短信发送线程%d客服数据库连接断开：%s", why);
  };
  const auto read = [&](std::optional<JournalPosition>& known) {
    known = ReadJournalPosition(*ctx_.Connection, settings_.PipeNo, settings_.WorkerNo);
  };
  std::optional<JournalPosition> known;
  // Once this run wrote to the journal, the database's position is its own.
  if (journal_.Untouched()) {
    if (!wait) {
      try {
        read(known);
      } catch (const std::exception& e) {
        if (ClassifyDbFailure(e) != DbFailure::Transient) throw;
        return false;
      }
    } else if (!UntilAnswered(
                   *ctx_.Reconnector, [&] { read(known); }, tell)) {
      return false;
    }
  }
  const JournalDamage damage =
      journal_.Untouched() ? FindDamage(journal_.Found(), known) : JournalDamage{};
  if (damage.Any()) {
    // Its calls in flight are in doubt with every row of the holder.
    journal_.HoldWrites();
    journal_.DropInFlight();
  }
  bool settled = true;
  if (journal_.HasPending()) {
    ReplayContext context;
    context.Archiver = &archiver_;
    context.WorkerNo = settings_.WorkerNo;
    context.Log = ctx_.Log;
    context.Metrics = ctx_.Metrics;
    context.ResendInDoubt = settings_.InDoubtResend;
    context.Resend = resend;
    settled = sptavrel::SettleJournal(journal_, context, env_);
  }
  if (settled && damage.Any())
    settled = SetDamagedJournalAside(
        journal_, damage, known,
        {ctx_.Connection, ctx_.Reconnector, settings_.PipeNo, settings_.WorkerNo,
         settings_.InDoubtResend, ctx_.Log, ctx_.Metrics},
        env_);
  ctx_.Pending->Release(this);
  for (int64_t serial : PendingSerials()) ctx_.Pending->Add(serial, this);
  return settled;
}

void SegmentLedger::NotePosition() {
  if (journal_.WritesHeld()) return;
  const SteadyPoint now = env_.SteadyNow();
  if (!last_sync_ || now - *last_sync_ >= kJournalSyncEvery) {
    last_sync_ = now;
    journal_.Sync();
  }
  const JournalPosition position{journal_.Generation(), journal_.SyncedSize()};
  if (recorded_ == position) return;
  archiver_.CommitAlso(kSetJournalPosition,
                       JournalPositionParams(settings_.PipeNo, settings_.WorkerNo, position));
  sent_position_ = position;
}

bool SegmentLedger::FilesIntact() { return LookAtFiles(false); }

bool SegmentLedger::LookAtFiles(bool now) {
  if (files_changed_) return false;
  std::string why = watch_.Look(
      [this] {
        const std::string moved = journal_.Moved();
        return moved.empty() ? moved : "its journal " + journal_.Path() + " " + moved;
      },
      now);
  if (why.empty()) return true;
  files_changed_ = true;
  if (ctx_.State != nullptr) ctx_.State->MarkChanged(why);
  Error(
      "Tavrel通道%d短信发送线程%d stops sending: %s; what it would record now no later start "
      "could read, so it ends, and every worker of this installation with it",
      why);
  return false;
}

void SegmentLedger::ReconcileIfReconnected() {
  const Session now{ctx_.Connection->BackendPid(), ctx_.Connection->BackendStartMicros()};
  if (!reconcile_due_ && reconciled_ && *reconciled_ == now && ctx_.Connection->Connected()) return;
  Reconcile();
}

size_t SegmentLedger::Reconcile() {
  if (archiver_.Open() || archiver_.InFlight()) Commit();
  const size_t missing = sptavrel::Reconcile(
      journal_, {ctx_.Connection, ctx_.Reconnector, settings_.PipeNo, settings_.WorkerNo, ctx_.Log},
      env_);
  reconciled_ = Session{ctx_.Connection->BackendPid(), ctx_.Connection->BackendStartMicros()};
  reconcile_due_ = false;
  return missing;
}

void SegmentLedger::EmptyJournalIfDone() {
  if (files_changed_) return;  // the journal's name is somebody else's now
  try {
    journal_.EmptyIfDone();
  } catch (const std::exception& e) {
    Error("Tavrel短信通道%d短信发送线程%d cannot empty its journal: %s", e.what());
  }
}

}  // namespace sptavrel
