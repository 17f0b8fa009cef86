// What the starter settles before the first worker of a group starts: every journal in the
// state folder, those of workers that are no longer configured included, so that a segment the
// last run had sent (or was sending) gets its archive record and is never sent again.
#pragma once

#include <sptavrel/host.h>

#include <atomic>
#include <functional>

#include "platform/env/env.h"
#include "src/send/send_state.h"

namespace sptavrel {

// Whether (pipe, worker) will run in this group: its own worker settles its journal then.
using WorkerPlanned = std::function<bool(int32_t pipe_no, int32_t worker_no)>;

// Settles the journals. A journal that another process holds is left alone (and named in the
// log); what cannot be archived now stays in its journal for the next start, and the messages of
// a journal that no worker of this group will settle are kept from being sent meanwhile
// (state.Pending). `stop` ends the attempts while the database stays away. Logs, never throws.
void ReplayJournals(THostContext* host, SendState& state, const WorkerPlanned& planned,
                    const std::atomic<bool>& stop, Env& env);

// Logs, once per group, that the host's SendLeaseSeconds is raised for the gateway time-out.
void ReportLeaseRaise(THostContext* host, Env& env);

}  // namespace sptavrel
