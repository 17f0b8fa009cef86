// TPipeSendItem: one slot of the send group, the workers of one pipe.
//
// Thread safety: the starter fills the slot (StartWorkers) while the host's thread may already
// count, test, stop or free it; every member below is guarded by mu_, which is never held while
// a worker is created or during the pause between two workers.
#pragma once

#include <sptavrel/host.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/env/env.h"
#include "src/send/send_thread.h"

namespace sptavrel {

class TPipeSendItem {
 public:
  TPipeSendItem() = default;
  TPipeSendItem(const TPipeSendItem&) = delete;
  TPipeSendItem& operator=(const TPipeSendItem&) = delete;

  // Starts the pipe's SendThreadCnt workers, numbered from 1, one second apart; each joins the
  // list after its pause. A negative count or a worker that cannot be built throws, and the
  // workers started so far stay. After TerminateWorkers no further worker is started.
  void StartWorkers(int32_t pipe_no, THostContext* host, const SendSettings& settings, Env& env,
                    std::shared_ptr<SendState> state = nullptr);

  int32_t PipeNo() const;
  // Sum of the workers' counts; a freed worker keeps its last count.
  int32_t SentCount();
  // False without workers; true while any listed worker runs.
  bool IsRunning();
  void TerminateWorkers();
  // Frees the workers (waiting for their threads) unless one still runs.
  void FreeWorkers();

 private:
  bool IsRunningLocked() const;

  mutable std::mutex mu_;
  int32_t pipe_no_ = 0;                                // guarded by mu_
  int32_t sent_total_ = 0;                             // guarded by mu_
  std::vector<std::unique_ptr<TSendThread>> workers_;  // guarded by mu_; freed entries are null
  std::vector<int32_t> worker_counts_;                 // guarded by mu_
  bool terminating_ = false;                           // guarded by mu_
};

}  // namespace sptavrel
