// The send side's word to the status worker that segments wait for their status: a worker in
// its pause after an empty fetch fetches again soon (a second after that fetch at the earliest)
// instead of at the end of the pause. One counter for the process; it has no destructor, so
// nothing of it outlives an unload of the plug-in.
//
// Thread-safe; neither call blocks.
#pragma once

#include <cstdint>

namespace sptavrel {

// Called once archive records of accepted segments are committed.
void NotifyStatusWaiting();

// Grows with every NotifyStatusWaiting. The worker reads it before a fetch: a later value means
// segments were archived that this fetch may not have seen.
uint64_t StatusWakeups();

}  // namespace sptavrel
