#pragma once

#include <cstdint>

#include <sptavrel/host.h>

namespace sptavrel {

// True when the send package and the uplink package are recent enough.
bool CheckTavrelVersion(uintptr_t window, THostContext* host);

}  // namespace sptavrel
