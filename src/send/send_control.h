// The C++ side of the send exports; src/exports.cc wraps each so no error reaches the host.
#pragma once

#include <cstdint>

#include <sptavrel/host.h>

namespace sptavrel {

void StartTavrelSendThread(THostContext* host);
bool TavrelSendThreadIsStarting();
void FreeTavrelSendThreadStartingThread();
bool TavrelSendThreadIsRunning();
int32_t GetTavrelSendCount();
void StopTavrelSendThread();
void FreeTavrelSendThread();

}  // namespace sptavrel
