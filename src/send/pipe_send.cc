#include "src/send/pipe_send.h"

#include "src/config/tavrel_config.h"

namespace sptavrel {

TPipeSend::TPipeSend(THostContext* host, Env& env) : host_(host), env_(env) {}

TPipeSend::~TPipeSend() = default;

void TPipeSend::Build() {
  try {
    if (TavrelConfig == nullptr) return;
    const std::vector<TTavrelSetItem*> pipes = TavrelConfig->Sets.Snapshot();
    {
      std::lock_guard<std::mutex> lock(mu_);
      PipeCounts.assign(pipes.size(), 0);
    }
    for (TTavrelSetItem* pipe : pipes) {
      if (!pipe->UseSendThread) continue;
      TPipeSendItem* slot;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (terminating_) return;
        slots_.push_back(std::make_unique<TPipeSendItem>());
        slot = slots_.back().get();
      }
      slot->StartWorkers(pipe->PipeNo.load(), host_, env_);
    }
  } catch (...) {
    // A pipe or worker that cannot be built ends the building; the rest already runs.
  }
}

int32_t TPipeSend::SentCount() {
  try {
    std::lock_guard<std::mutex> lock(mu_);
    uint32_t total = 0;
    for (size_t j = 0; j < slots_.size() && j < PipeCounts.size(); ++j) {
      try {
        PipeCounts[j] = slots_[j]->SentCount();
      } catch (...) {
        // This slot keeps its last count.
      }
    }
    for (int32_t count : PipeCounts) total += static_cast<uint32_t>(count);
    return static_cast<int32_t>(total);
  } catch (...) {
    return 0;
  }
}

bool TPipeSend::IsRunning() {
  try {
    std::lock_guard<std::mutex> lock(mu_);
    return IsRunningLocked();
  } catch (...) {
    return true;  // in doubt a group reads as running, so it is never freed under a worker
  }
}

bool TPipeSend::IsRunningLocked() {
  for (const auto& slot : slots_)
    if (slot->IsRunning()) return true;
  return false;
}

template <class Fn>
void TPipeSend::ForEachSlotLocked(Fn fn) {
  for (const auto& slot : slots_) {
    try {
      fn(*slot);
    } catch (...) {
      // One slot's error leaves the others to be served.
    }
  }
}

void TPipeSend::TerminateAll() {
  std::lock_guard<std::mutex> lock(mu_);
  terminating_ = true;
  ForEachSlotLocked([](TPipeSendItem& slot) { slot.TerminateWorkers(); });
}

void TPipeSend::FreeWorkers() {
  std::lock_guard<std::mutex> lock(mu_);
  if (IsRunningLocked()) return;
  ForEachSlotLocked([](TPipeSendItem& slot) { slot.FreeWorkers(); });
}

}  // namespace sptavrel
