// `smshost run`: the host's calling order around the plug-in's workers.
#pragma once

#include <signal.h>

#include <string>

#include "tools/smshost/host_session.h"
#include "tools/smshost/plugin.h"

namespace sptavrel::host {

struct RunOptions {
  bool UntilDrained = false;
  int TimeoutSeconds = 0;  // 0: none
  std::string TavrelIni;   // read for the drained test
};

// The signals that stop smshost; blocked in every thread and taken by the run loop.
sigset_t StopSignals();

// Exit codes: 0 clean finish, 1 workers ended by themselves before the work was done,
// 2 the database packages are too old, 3 the time-out passed.
// REQUIRES: SIGINT and SIGTERM blocked in every thread (main does it before loading the plug-in).
int RunCommand(Plugin& plugin, HostSession& session, const RunOptions& options);

}  // namespace sptavrel::host
