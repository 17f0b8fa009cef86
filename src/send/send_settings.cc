/*
 * Gathers a send group's settings from the environment, the database and the host's context.
 * ReadSendSettings takes the gateway time-outs first, reads the configured lease over a connection
 * of its own, and hands both to SendSettingsFor, which derives the lease in force. Comparing the
 * two leases afterwards shows whether to log a raise.
 */
#include "src/send/send_settings.h"

#include <algorithm>
#include <optional>

#include "platform/text/text.h"
#include "src/common/service_log.h"
#include "src/common/untpub.h"
#include "src/common/worker_session.h"
#include "src/contracts/tavrel_calls.h"
#include "src/ledger/lease_fence.h"
#include "src/ledger/segment_archiver.h"
#include "src/ledger/settled_segments.h"

namespace sptavrel {
namespace {

constexpr int32_t kDefaultLease = 600;

}  // namespace

int32_t ConfiguredLeaseSeconds(db::Connection& connection) {
  // Trimmed before parsing, so blanks around the stored number do not turn it into the default.
  const std::optional<int32_t> lease =
      text::ParseInt32(text::Trim(TDBMgr::GetParameter(connection, "SendLeaseSeconds", "600")));
  return lease && *lease > 0 ? *lease : kDefaultLease;
}

SendSettings SendSettingsFor(const THostContext* host, GatewayTimeouts gateway,
                             int32_t configured_lease, std::string local_ip) {
  SendSettings s;
  s.Gateway = gateway;
  // The lease depends on the call time-out: by the rule logged below, a configured 100 s with a 30
  // s time-out becomes 120 s.
  s.LeaseSeconds = WorkerLeaseSeconds(configured_lease, gateway.Call);
  s.ArchiveWindow = ArchiveWindowSpan(host);
  s.Reconcile = ReconcileSpan(host);
  s.InDoubtResend = host != nullptr && host->InDoubtResend;
  s.LowBalance = host != nullptr ? host->LowBalance : 0;
  s.LocalIP = std::move(local_ip);
  return s;
}

SendSettings ReadSendSettings(THostContext* host, Env& env) {
  const GatewayTimeouts gateway = GatewayTimeoutsFromEnvironment();
  // Set before the attempt, so a failed connection or read leaves 600 in place.
  int32_t configured = kDefaultLease;
  try {
    db::Connection connection(HostConnectionString(host));
    configured = ConfiguredLeaseSeconds(connection);
  } catch (const std::exception&) {
    // The workers cannot start either; their construction fails and says why.
  }
  SendSettings s = SendSettingsFor(host, gateway, configured, TStringMgr::GetLocalIP());
  if (s.LeaseSeconds != configured)
    LogError(host->Log,
             Format("SendLeaseSeconds %d is raised to %d: a lease must be at least 60 s and four "
                    "gateway time-outs (TAVREL_TIMEOUT_MS %lld)",
                    configured, s.LeaseSeconds, static_cast<long long>(gateway.Call.count())),
             env);
  return s;
}

}  // namespace sptavrel
