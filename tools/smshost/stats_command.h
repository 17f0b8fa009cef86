// `smshost stats [--json]`: per pipe, the queue (queued, leased to a worker, stranded,
// unroutable), the archive (sent, waiting for status, delivered, failed) and the gateway account
// as the workers last saw it (balance, held by the gateway or not, and why), and the totals.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/smshost/host_session.h"
#include "tools/smshost/pipe_plan.h"
#include "tools/smshost/queue_queries.h"

namespace sptavrel::host {

// This host's workers that have a session on the server now: a worker keeps one from its start
// until its run ends, named by its client address, pipe and number (the library's own names).
struct LiveWorkers {
  std::map<int32_t, int32_t> Send;  // per pipe
  bool Status = false;
};
LiveWorkers CountLiveWorkers(const PipePlan& plan, const std::vector<std::string>& sessions,
                             const std::string& address);

// The configured pipes in file order, then pipes that only the database knows, then "all".
// Each configured pipe shows its send workers and status worker as running/wanted.
// The stranded messages `stats` lists (the oldest, at most kStrandedListed) and how many there are.
struct StrandedList {
  std::vector<StrandedMessage> Listed;
  int64_t Total = 0;
};
inline constexpr int kStrandedListed = 20;

std::string StatsText(const PipePlan& plan, const CountsByPipe& counts,
                      const AccountsByPipe& accounts, const LiveWorkers& live,
                      const StrandedList& stranded = {});
// JSON: counts and the balance as numbers (the balance null when the gateway's text is not one,
// which "balance_text" keeps), the time it was read in RFC 3339 with its offset.
std::string StatsJson(const PipePlan& plan, const CountsByPipe& counts,
                      const AccountsByPipe& accounts, const LiveWorkers& live,
                      const StrandedList& stranded = {});

int StatsCommand(HostSession& session, const PipePlan& plan, bool json);

}  // namespace sptavrel::host
