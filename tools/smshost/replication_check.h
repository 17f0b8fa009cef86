// Whether the archive survives a failover: a server with standbys whose commits return before a
// standby has them can acknowledge an archive row, lose it when a lagging standby is promoted,
// and the host then sends those segments again. `smshost check` reports it, `run` logs it at
// its start.
#pragma once

#include <cstdint>
#include <string>

#include "platform/db/db.h"
#include "tools/smshost/finding.h"

namespace sptavrel::host {

struct ReplicationState {
  int64_t Standbys = 0;                 // rows of pg_stat_replication
  std::string SynchronousStandbyNames;  // the server's setting
  std::string SynchronousCommit;        // what the send workers' sessions commit with
};

// Reads the server's side; SynchronousCommit is the send workers' own session setting.
// Throws db::DbError.
ReplicationState ReadReplicationState(db::Connection& db);

// Ok without standbys or with synchronous commits (synchronous_standby_names set and
// synchronous_commit on or remote_apply), a warning otherwise.
Finding ReplicationFinding(const ReplicationState& state);

}  // namespace sptavrel::host
