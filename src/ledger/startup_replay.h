// What the starter settles before the first worker of a group starts: every journal in the
// state folder, those of workers that are no longer configured included, so that a segment the
// last run had sent (or was sending) gets its archive record and is never sent again.
#pragma once

#include <sptavrel/host.h>

#include <atomic>
#include <functional>
#include <string>

#include "platform/env/env.h"
#include "src/ledger/journal_replay.h"
#include "src/ledger/pending_segments.h"
#include "src/ledger/settled_segments.h"

namespace sptavrel {

// Whether (pipe, worker) will run in this group: its own worker settles its journal then.
using WorkerPlanned = std::function<bool(int32_t pipe_no, int32_t worker_no)>;

struct StartupReplay {
  std::string StateDir;
  db::SessionSettings Session;  // the replay's own session: its name and the installation's id
  std::function<std::string()> ConnectionString;  // the host's as it is now
  TServiceLog* Log = nullptr;
  THostMetrics* Metrics = nullptr;  // may be null
  bool InDoubtResend = false;
  Millis Reconcile = SettledSegments::kDefaultSpan;  // the host's ReconcileMinutes
  // The messages of a journal that no worker of this group will settle are kept from being sent
  // meanwhile, under PendingOwner.
  PendingSegments* Pending = nullptr;
  const void* PendingOwner = nullptr;
  WorkerPlanned Planned;
  // Sends a segment once more through the gateway of its pipe (InDoubtResend only).
  Resender Resend;
  const std::atomic<bool>* Stop = nullptr;  // ends the attempts while the database stays away
};

// Settles the journals, each compared first with what the database knows of it (a damaged one
// is set aside, journal_damage.h), and checks the settled segments each keeps against the archive
// (reconcile.h), so that no worker of the group sends one the archive lost before its own
// worker has started. A journal that another process holds is left alone (and named in the
// log); what cannot be archived now stays in its journal for the next start. Logs, never throws.
void ReplayJournals(const StartupReplay& replay, Env& env);

// "send-PIPE-WORKER.journal" of STATE: the pipe and worker it names, or false for another name.
bool ParseJournalName(const std::string& name, int32_t& pipe_no, int32_t& worker_no);

}  // namespace sptavrel
