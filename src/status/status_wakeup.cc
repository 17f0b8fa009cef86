/*
 * One atomic counter: a reader that sees an increment also sees the writes made before it.
 */
#include "src/status/status_wakeup.h"

#include <atomic>

namespace sptavrel {
namespace {

std::atomic<uint64_t> wakeups{0};

}  // namespace

void NotifyStatusWaiting() { wakeups.fetch_add(1, std::memory_order_release); }

uint64_t StatusWakeups() { return wakeups.load(std::memory_order_acquire); }

}  // namespace sptavrel
