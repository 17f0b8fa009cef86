// The C++ side of the send exports; src/exports.cc wraps each so no error reaches the host.
//
// One send group and at most one starter exist at a time. The calls may come from any host
// thread, also while the starter is still building the group.
#pragma once

#include <sptavrel/host.h>

#include <cstdint>

#include "platform/env/env.h"

namespace sptavrel {

void StartTavrelSendThread(THostContext* host);
bool TavrelSendThreadIsStarting();
void FreeTavrelSendThreadStartingThread();
bool TavrelSendThreadIsRunning();
int32_t GetTavrelSendCount();
void StopTavrelSendThread();
void FreeTavrelSendThread();

// As above, with the clock and sleep that the starter and the workers use (tests: VirtualEnv).
// `env` must outlive the group.
void StartTavrelSendThread(THostContext* host, Env& env);

}  // namespace sptavrel
