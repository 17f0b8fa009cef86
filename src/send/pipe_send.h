// TPipeSend: the send group, one slot per configured pipe that wants send workers.
//
// Thread safety: the starter runs Build while the host's thread may call SentCount, IsRunning,
// TerminateAll and FreeWorkers. The slot list and PipeCounts are guarded by mu_; each slot
// guards its own workers. Lock order: mu_, then a slot's lock. Build holds mu_ only to add a
// slot, never while workers start.
#pragma once

#include <sptavrel/host.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/env/env.h"
#include "src/send/pipe_send_item.h"
#include "src/send/send_settings.h"
#include "src/send/send_state.h"

namespace sptavrel {

class TPipeSend {
 public:
  // `host` and `env` must outlive the group.
  TPipeSend(THostContext* host, Env& env = DefaultEnv());
  ~TPipeSend();  // frees the slots and through them the workers (each waits for its thread)
  TPipeSend(const TPipeSend&) = delete;
  TPipeSend& operator=(const TPipeSend&) = delete;

  // Opens the state folder and settles the journals the last run left, then adds a slot for
  // every pipe of the configuration with UseSendThread, in configuration order, and starts its
  // workers; a pipe whose PipeNo repeats an earlier one's gets no slot (logged). Every pipe is
  // held while the group builds from it. An error ends the building silently; what was built
  // stays and runs. After TerminateAll no further slot is added.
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
  bool PrepareState(const std::vector<TTavrelSetItem*>& pipes);
  void Replay(const std::set<std::pair<int32_t, int32_t>>& planned);
  bool Repeats(TTavrelSetItem& pipe, size_t index, std::set<int32_t>& seen);
  template <class Fn>
  void ForEachSlotLocked(Fn fn);

  THostContext* const host_;
  Env& env_;
  std::mutex mu_;
  std::vector<int32_t> PipeCounts;                     // guarded by mu_
  std::vector<std::unique_ptr<TPipeSendItem>> slots_;  // guarded by mu_
  bool terminating_ = false;                           // guarded by mu_
  std::atomic<bool> stop_{false};     // TerminateAll was called: the replay's attempts end too
  std::shared_ptr<SendState> state_;  // set by Build before the first worker starts
  SendSettings settings_;             // the same
};

}  // namespace sptavrel
