// The C++ side of the status exports; src/exports.cc wraps each so no error reaches the host.
#pragma once

#include <sptavrel/host.h>

namespace sptavrel {

void StartTavrelStatusThread(THostContext* host);
bool TavrelStatusThreadIsStarting();
void FreeTavrelStatusThread();
void StopTavrelStatusThread();
bool TavrelStatusThreadIsRunning();

}  // namespace sptavrel
