// `smshost run`: the host's calling order around the plug-in's workers.
#pragma once

#include <signal.h>

#include <string>

#include "tools/smshost/home.h"
#include "tools/smshost/host_session.h"
#include "tools/smshost/plugin.h"

namespace sptavrel::host {

struct RunOptions {
  bool UntilDrained = false;
  int TimeoutSeconds = 0;  // 0: none
};

// The signals that stop smshost; blocked in every thread and taken by the run loop.
sigset_t StopSignals();
// The stop signals and SIGHUP (reopen the log files), which the run loop takes the same way.
sigset_t RunSignals();

// Exit codes: 0 clean finish (a stop signal, or drained with --until-drained), 1 the supervision
// of the workers gave up, nothing was left to run, or the metrics address cannot be bound, 2 the
// database packages are too old, 3 the time-out passed. Never 0 on its own while work is wanted.
// REQUIRES: RunSignals() blocked in every thread and SIGPIPE ignored (main does it before loading
// the plug-in).
int RunCommand(Plugin& plugin, HostSession& session, const Home& home, const RunOptions& options);

}  // namespace sptavrel::host
