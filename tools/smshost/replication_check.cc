/*
 * Finds out whether the server has standbys and whether commits wait for them, and words the
 * answer as a finding. ReadReplicationState does all the querying; ReplicationFinding judges the
 * state it is given without touching the database.
 */
#include "tools/smshost/replication_check.h"

#include "src/common/worker_session.h"
#include "tools/smshost/transaction.h"

namespace sptavrel::host {
namespace {

// The synchronous_commit the send workers set for their sessions (the server's and the role's
// own value does not reach them).
std::string SendWorkersCommit() {
  for (const auto& [name, value] : WorkerSessionSettings("", "", 0, /*durable_commits=*/true))
    if (name == "synchronous_commit") return value;
  return "on";
}

}  // namespace

ReplicationState ReadReplicationState(db::Connection& db) {
  ReplicationState state;
  // The view lists only standbys connected at this moment, so one that is down is not counted.
  state.Standbys = std::stoll(QueryText(db, "SELECT count(*)::text AS v FROM pg_stat_replication"));
  state.SynchronousStandbyNames =
      QueryText(db, "SELECT current_setting('synchronous_standby_names') AS v");
  state.SynchronousCommit = SendWorkersCommit();
  return state;
}

Finding ReplicationFinding(const ReplicationState& state) {
  if (state.Standbys == 0) return {Severity::Ok, "replication: the server has no standby"};
  const std::string standbys = std::to_string(state.Standbys) + " standby(s)";
  // Without names in synchronous_standby_names no commit waits for a standby, whatever
  // synchronous_commit says, so that is looked at first. Of the commit settings, only on and
  // remote_apply wait until the standby has flushed the commit to disk; remote_write, for example,
  // leads to the warning.
  std::string why;
  if (state.SynchronousStandbyNames.empty())
    why = "synchronous_standby_names is empty";
  else if (state.SynchronousCommit != "on" && state.SynchronousCommit != "remote_apply")
    why = "the send workers commit with synchronous_commit=" + state.SynchronousCommit;
  if (why.empty())
    return {Severity::Ok,
            "replication: " + standbys + ", commits wait for " + state.SynchronousStandbyNames};
  return {Severity::Warning,
          "replication: the server has " + standbys + " and commits are not synchronous (" + why +
              "): after a failover to a standby that lagged, the archive can lose rows it "
              "acknowledged and their segments are sent again; run it with synchronous "
              "replication (docs/database.md)"};
}

}  // namespace sptavrel::host
