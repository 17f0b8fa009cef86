// TPipeSend: the send group, one slot per configured pipe that wants send workers.
//
// Thread safety: the starter runs Build while the host's thread may call SentCount, IsRunning,
// TerminateAll and FreeWorkers. The slot list and PipeCounts are guarded by mu_; each slot
// guards its own workers. Lock order: mu_, then a slot's lock. Build holds mu_ only to add a
// slot, never while workers start.
#pragma once

#include <sptavrel/host.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/env/env.h"
#include "src/send/pipe_send_item.h"

namespace sptavrel {

class TPipeSend {
 public:
  // `host` and `env` must outlive the group.
  TPipeSend(THostContext* host, Env& env = DefaultEnv());
  ~TPipeSend();  // frees the slots and through them the workers (each waits for its thread)
  TPipeSend(const TPipeSend&) = delete;
  TPipeSend& operator=(const TPipeSend&) = delete;

  // Adds a slot for every pipe of the configuration with UseSendThread, in configuration order,
  // and starts its workers. An error ends the building silently; what was built stays and runs.
  // After TerminateAll no further slot is added.
  void Build();

  // Segments accepted by every worker since the start, a 32-bit sum.
  int32_t SentCount();
  bool IsRunning();
  void TerminateAll();
  // Frees every worker unless one still runs.
  void FreeWorkers();

  THostContext* HostContext() const { return host_; }

 private:
  bool IsRunningLocked();
  template <class Fn>
  void ForEachSlotLocked(Fn fn);

  THostContext* const host_;
  Env& env_;
  std::mutex mu_;
  std::vector<int32_t> PipeCounts;                     // guarded by mu_
  std::vector<std::unique_ptr<TPipeSendItem>> slots_;  // guarded by mu_
  bool terminating_ = false;                           // guarded by mu_
};

}  // namespace sptavrel
