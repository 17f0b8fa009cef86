/*
 * Keeps a pipe's running counts in step with its workers' lifetimes: construction adds one, and
 * Ended takes it off once, called directly or by the destructor. Database outages are reported
 * separately through NoteDatabase.
 */
#include "src/common/worker_presence.h"

#include <chrono>
#include <mutex>

namespace sptavrel {

TPipeMetrics* HostPipeMetrics(THostContext* host, int32_t pipe_no) {
  if (host == nullptr || host->Metrics == nullptr) return nullptr;
  return &host->Metrics->ForPipe(pipe_no);
}

WorkerPresence::WorkerPresence(TPipeMetrics* pipe, Kind kind) : pipe_(pipe), kind_(kind) {
  if (pipe_ == nullptr) return;
  (kind_ == Kind::Send ? pipe_->SendRunning : pipe_->StatusRunning).fetch_add(1);
}

WorkerPresence::~WorkerPresence() { Ended(); }

void WorkerPresence::Ended() {
  if (ended_) return;
  ended_ = true;
  if (pipe_ == nullptr) return;
  {
    // The reason is stored before the count drops, so whoever sees the lower count can already
    // read why; the lock guards the string against concurrent access.
    std::lock_guard<std::mutex> lock(pipe_->EndedLock);
    (kind_ == Kind::Send ? pipe_->SendEnded : pipe_->StatusEnded) = last_line_;
  }
  (kind_ == Kind::Send ? pipe_->SendRunning : pipe_->StatusRunning).fetch_sub(1);
}

void NoteDatabase(TPipeMetrics* pipe, bool reached, Env& env) {
  if (pipe == nullptr) return;
  if (reached) {
    pipe->DatabaseBack();
    return;
  }
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(env.Now().time_since_epoch());
  // Whole seconds since the epoch, raised to at least 1, so a clock at or before the epoch never
  // passes 0 or a negative time.
  pipe->DatabaseAway(since.count() > 0 ? since.count() : 1);
}

}  // namespace sptavrel
