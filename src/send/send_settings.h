// What a send worker is told when it is built: read once, by the starter, from the host's
// context, the environment and the database, and handed to every worker of the group. Nothing
// below the starter reads the environment, so every part of a worker agrees on each value: the
// HTTP client and the lease fence reckon with the same gateway time-out.
#pragma once

#include <sptavrel/host.h>

#include <cstdint>
#include <string>

#include "platform/db/db.h"
#include "platform/env/env.h"
#include "src/contracts/gateway.h"

namespace sptavrel {

struct SendSettings {
  GatewayTimeouts Gateway;
  // The lease the workers ask for: the host's SendLeaseSeconds, raised to at least 60 s and four
  // gateway time-outs, so that the lease fence leaves time to send.
  int32_t LeaseSeconds = 600;
  Millis ArchiveWindow{20};
  // How long a journal keeps settled segments to check them against the archive after a
  // reconnection (the host's ReconcileMinutes).
  Millis Reconcile{10 * 60 * 1000};
  bool InDoubtResend = false;
  int32_t LowBalance = 0;  // a balance under it is logged; 0: never
  std::string LocalIP;     // the holder's address
};

// The settings of a group on `host`: the gateway's time-outs from the environment, the host's
// SendLeaseSeconds from its database (600 when it cannot be read); logs, once, when the lease is
// raised.
SendSettings ReadSendSettings(THostContext* host, Env& env);
// The same, with the lease as the host configured it (`configured_lease` seconds).
SendSettings SendSettingsFor(const THostContext* host, GatewayTimeouts gateway,
                             int32_t configured_lease, std::string local_ip);

// The host's SendLeaseSeconds (tsms_parameter), 600 when it is missing or not a positive number.
// Throws when the database cannot be asked.
int32_t ConfiguredLeaseSeconds(db::Connection& connection);

}  // namespace sptavrel
