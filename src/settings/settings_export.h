#pragma once

#include <sptavrel/host.h>

#include <cstdint>

namespace sptavrel {

// Loads libSPTavrelUi.so, shows the settings dialog modally, frees it. Without a display (or the
// UI library) it logs why with LogError and returns.
void SPTavrelSet(uintptr_t window, THostContext* host);

}  // namespace sptavrel
