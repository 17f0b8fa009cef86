// `smshost stats [--json]`: per pipe, the queue (queued, held by a worker, stranded, unroutable),
// the archive (sent, waiting for status, delivered, failed) and the gateway account as the
// workers last saw it (balance, held or not, and why), and the totals.
#pragma once

#include <string>

#include "tools/smshost/host_session.h"
#include "tools/smshost/pipe_plan.h"
#include "tools/smshost/queue_queries.h"

namespace sptavrel::host {

// The configured pipes in file order, then pipes that only the database knows, then "all".
std::string StatsText(const PipePlan& plan, const CountsByPipe& counts,
                      const AccountsByPipe& accounts);
std::string StatsJson(const PipePlan& plan, const CountsByPipe& counts,
                      const AccountsByPipe& accounts);

int StatsCommand(HostSession& session, const PipePlan& plan, bool json);

}  // namespace sptavrel::host
