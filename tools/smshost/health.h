// What `run` tells of its health: /healthz, the worker gauges of /metrics and the supervisor's
// view of the workers all read the plug-in's counts of THostMetrics (include/sptavrel/host.h).
// /healthz answers 503 while the database is away or any wanted worker is down, pipe by pipe,
// with one line per reason; 200 "ok" otherwise.
#pragma once

#include <sptavrel/host.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tools/smshost/worker_family.h"

namespace sptavrel::host {

// One pipe's workers as the plug-in counts them.
struct PipeWorkers {
  int32_t PipeNo = 0;
  int32_t SendWanted = 0, SendRunning = 0;
  int32_t StatusWanted = 0, StatusRunning = 0;
  int64_t DatabaseAwaySince = 0;       // seconds since the epoch; 0: the database answers
  int64_t GatewayAwaySince = 0;        // the same for the pipe's gateway
  std::string GatewayCause;            // what the gateway last answered, while it is away
  std::string SendEnded, StatusEnded;  // the last line of the last worker of each kind to end

  bool SendDown() const { return SendRunning < SendWanted; }
};

// Every pipe the metrics know, in pipe order. Thread-safe (the metrics' own locks).
std::vector<PipeWorkers> ReadWorkers(THostMetrics& metrics);

struct Health {
  bool Ok = false;
  std::string Body;  // "ok\n", or the reasons, one a line
};

// 503 while some pipe's workers find the database away, for every pipe whose workers wait for
// their gateway, for every wanted worker that is down,
// and for each of the host's own reasons in `extra` (stopping, a family being started); `now`:
// seconds since the epoch.
Health DecideHealth(const std::vector<PipeWorkers>& pipes, const std::vector<Shortfall>& down,
                    const std::vector<std::string>& extra, int64_t now);

// The last health the run loop decided, for the metrics server's threads.
class HealthBoard {
 public:
  void Set(Health health);
  Health Get() const;

 private:
  mutable std::mutex mu_;
  Health health_{false, "starting\n"};  // guarded by mu_
};

}  // namespace sptavrel::host
