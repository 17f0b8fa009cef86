/*
 * Runs the send workers of one pipe and adds up what they sent. StartWorkers reads the worker
 * count from the configuration and builds the workers one by one, taking the lock only to publish
 * each, so counting and stopping can go on meanwhile. TerminateWorkers tells them to stop, and
 * FreeWorkers drops them once none runs. Entry k of workers_ and entry k of worker_counts_ belong
 * to the same worker.
 */
#include "src/send/pipe_send_item.h"

#include <stdexcept>

#include "src/common/service_log.h"
#include "src/config/tavrel_config.h"

namespace sptavrel {
namespace {

constexpr Millis kWorkerSpacing{1000};

// Null also when the pipe has UseSendThread off; StartWorkers then leaves the slot without workers
// and throws nothing.
TTavrelSetItem* SendingPipe(int32_t pipe_no) {
  if (TavrelConfig == nullptr) return nullptr;
  TTavrelSetItem* pipe = TavrelConfig->Sets.FindPipe(pipe_no);
  return pipe != nullptr && pipe->UseSendThread ? pipe : nullptr;
}

// A worker that cannot be built ends the building (the rest of the group stays unbuilt): the
// operator hears why.
std::unique_ptr<TSendThread> BuildWorker(THostContext* host, int32_t pipe_no, int32_t k,
                                         const SendSettings& settings, Env& env,
                                         const std::shared_ptr<SendState>& state) {
  try {
    return std::make_unique<TSendThread>(host, pipe_no, k, settings, env, state);
  } catch (const std::exception& e) {
    if (host != nullptr)
      LogError(host->Log,
               Format("Tavrel短信通道%d短信发送线程%d cannot be built: %s", pipe_no, k, e.what()),
               env);
    throw;
  }
}

}  // namespace

void TPipeSendItem::StartWorkers(int32_t pipe_no, THostContext* host, const SendSettings& settings,
                                 Env& env, std::shared_ptr<SendState> state) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    pipe_no_ = pipe_no;
    sent_total_ = 0;
    workers_.clear();
  }
  TTavrelSetItem* pipe = SendingPipe(pipe_no);
  if (pipe == nullptr) return;
  const int32_t count = pipe->SendThreadCnt.load();
  if (count < 0) throw std::out_of_range("SendThreadCnt is negative");
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Sized before any worker exists: with a count of 3 and one worker listed so far, SentCount
    // adds that worker's count and two zeros.
    worker_counts_.assign(static_cast<size_t>(count), 0);
  }
  for (int32_t k = 1; k <= count; ++k) {
    auto worker = BuildWorker(host, pipe_no, k, settings, env, state);
    env.SleepFor(kWorkerSpacing);
    std::lock_guard<std::mutex> lock(mu_);
    // A stop that came during the pause reaches this worker too, and no further one starts.
    if (terminating_) worker->Terminate();
    workers_.push_back(std::move(worker));
    // StartWorkers does not clear terminating_, so a stop that came before it still lets one
    // worker be built, which is terminated and listed before the loop ends.
    if (terminating_) return;
  }
}

int32_t TPipeSendItem::PipeNo() const {
  std::lock_guard<std::mutex> lock(mu_);
  return pipe_no_;
}

int32_t TPipeSendItem::SentCount() {
  std::lock_guard<std::mutex> lock(mu_);
  uint32_t total = 0;  // a 32-bit sum that wraps rather than overflows
  for (size_t k = 0; k < worker_counts_.size(); ++k) {
    // A null entry was freed; its number stays as the last SentCount call stored it.
    if (k < workers_.size() && workers_[k]) worker_counts_[k] = workers_[k]->SentCount();
    total += static_cast<uint32_t>(worker_counts_[k]);
  }
  sent_total_ = static_cast<int32_t>(total);
  return sent_total_;
}

bool TPipeSendItem::IsRunning() {
  std::lock_guard<std::mutex> lock(mu_);
  return IsRunningLocked();
}

bool TPipeSendItem::IsRunningLocked() const {
  for (const auto& worker : workers_)
    if (worker && worker->Running()) return true;
  return false;
}

void TPipeSendItem::TerminateWorkers() {
  std::lock_guard<std::mutex> lock(mu_);
  terminating_ = true;
  for (const auto& worker : workers_)
    if (worker) worker->Terminate();
}

void TPipeSendItem::FreeWorkers() {
  std::lock_guard<std::mutex> lock(mu_);
  if (IsRunningLocked()) return;
  // Reset, not erased, so the indexes still match worker_counts_.
  for (auto& worker : workers_) worker.reset();
}

}  // namespace sptavrel
