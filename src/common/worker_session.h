// The session a worker's own connection opens with: a name that tells the operator (and the
// worker itself, after a reconnection) whose session it is, keepalives on the server's side so
// that the session of a vanished host and its locks go within about half a minute, and durable
// commits whatever the server's default, so that no archive record is acknowledged before it
// would survive a crash of the server.
#pragma once

#include <sptavrel/host.h>

#include <cstdint>
#include <string>

#include "platform/db/db.h"

namespace sptavrel {

// "sptavrel ADDRESS pipe PIPE worker WORKER", at most 63 bytes (what the server keeps).
std::string SendWorkerSessionName(const std::string& address, int32_t pipe_no, int32_t worker_no);
// "sptavrel ADDRESS status"
std::string StatusWorkerSessionName(const std::string& address);

// The host's connection string as it is now: the host may move its connection to another server
// while the workers run. Throws when the host context has no connection.
std::string HostConnectionString(const THostContext* host);
// Closes `connection` and points it at `connection_string` for its next Open.
void Retarget(db::Connection& connection, const std::string& connection_string);

// `instance` and `lease_seconds` are left out when empty or 0. `durable_commits` false: commits
// are acknowledged before they reach the disk, for a worker whose every write may be lost and
// made again without harm (the status worker: a report lost with a crash of the server leaves
// its segment waiting, and it is asked for again).
db::SessionSettings WorkerSessionSettings(const std::string& name, const std::string& instance = {},
                                          int32_t lease_seconds = 0, bool durable_commits = true);

}  // namespace sptavrel
