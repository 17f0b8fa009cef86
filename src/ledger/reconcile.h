// After a reconnection a worker checks that the segments its journal settled lately are in the
// archive, before it fetches again: a failover to a standby that never got the primary's last
// commits loses their archive rows, and their queue rows come back as if never sent. The missing
// ones are archived again from the journal (pkg_sms_send.reArchive: their outcomes as the gateway
// gave them, so their delivery statuses are still collected; also when a later segment of the
// message, archived again first by the window that met the failover, has ended it), never sent
// again; the operator reads one line with how many there were.
#pragma once

#include <sptavrel/host.h>

#include <cstddef>

#include "platform/db/db.h"
#include "platform/env/env.h"
#include "src/common/db_reconnect.h"
#include "src/ledger/submission_journal.h"

namespace sptavrel {

struct ReconcileContext {
  db::Connection* Connection = nullptr;  // REQUIRES: no archive window open on it
  DbReconnector* Reconnector = nullptr;  // of Connection: a record waits out a lost connection
  int32_t PipeNo = 0;
  int32_t WorkerNo = 0;
  TServiceLog* Log = nullptr;
};

// Checks every settled segment the journal keeps; returns how many the archive lacked. Throws
// db::DbError when the archive cannot be asked (the caller treats it as a failed fetch).
size_t Reconcile(SubmissionJournal& journal, const ReconcileContext& context, Env& env);

// The segments of `keys` the archive has no record of (pkg_sms_send.missingArchived), asked in
// pieces. Throws db::DbError.
std::vector<SubmissionKey> MissingFromArchive(db::Connection& connection,
                                              const std::vector<SubmissionKey>& keys);

}  // namespace sptavrel
