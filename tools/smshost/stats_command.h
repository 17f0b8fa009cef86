// `smshost stats [--json]`: per pipe, the queue (queued, leased to a worker, stranded,
// unroutable), the archive (sent, waiting for status, delivered, failed) and the gateway account
// as the workers last saw it (balance, held by the gateway or not, and why), and the totals.
#pragma once

#include <string>

#include "tools/smshost/host_session.h"
#include "tools/smshost/pipe_plan.h"
#include "tools/smshost/queue_queries.h"

namespace sptavrel::host {

// The configured pipes in file order, then pipes that only the database knows, then "all".
std::string StatsText(const PipePlan& plan, const CountsByPipe& counts,
                      const AccountsByPipe& accounts);
// JSON: counts and the balance as numbers (the balance null when the gateway's text is not one,
// which "balance_text" keeps), the time it was read in RFC 3339 with its offset.
std::string StatsJson(const PipePlan& plan, const CountsByPipe& counts,
                      const AccountsByPipe& accounts);

int StatsCommand(HostSession& session, const PipePlan& plan, bool json);

}  // namespace sptavrel::host
