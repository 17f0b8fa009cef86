#include "src/send/pipe_send.h"

#include <algorithm>

#include "src/common/service_log.h"
#include "src/common/untpub.h"
#include "src/common/worker_presence.h"
#include "src/common/worker_session.h"
#include "src/config/tavrel_config.h"
#include "src/ledger/startup_replay.h"
#include "src/send/new_identity.h"
#include "src/send/resend_gateways.h"

namespace sptavrel {

TPipeSend::TPipeSend(THostContext* host, Env& env) : host_(host), env_(env) {}

TPipeSend::~TPipeSend() = default;

void TPipeSend::Build() {
  try {
    if (TavrelConfig == nullptr) return;
    // Held until the building is over: the dialog may not free a pipe this loop still reads.
    const std::vector<std::unique_ptr<PipeHold>> holds = TavrelConfig->Sets.HoldAll();
    std::vector<TTavrelSetItem*> pipes;
    for (const auto& hold : holds) pipes.push_back(hold->Item());
    {
      std::lock_guard<std::mutex> lock(mu_);
      PipeCounts.assign(pipes.size(), 0);
    }
    if (!PrepareState(pipes)) return;
    std::set<int32_t> seen;
    for (size_t i = 0; i < pipes.size(); ++i) {
      TTavrelSetItem* pipe = pipes[i];
      if (Repeats(*pipe, i, seen) || !pipe->UseSendThread) continue;
      TPipeSendItem* slot;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (terminating_) return;
        slots_.push_back(std::make_unique<TPipeSendItem>());
        slot = slots_.back().get();
      }
      slot->StartWorkers(pipe->PipeNo.load(), host_, settings_, env_, state_);
    }
  } catch (...) {
    // A pipe or worker that cannot be built ends the building; the rest already runs.
  }
}

// Without the state folder no worker could keep a journal, so none starts.
bool TPipeSend::PrepareState(const std::vector<TTavrelSetItem*>& pipes) {
  std::set<std::pair<int32_t, int32_t>> planned;
  std::set<int32_t> seen;
  for (TTavrelSetItem* pipe : pipes) {
    const int32_t no = pipe->PipeNo.load();
    if (!seen.insert(no).second || !pipe->UseSendThread) continue;
    for (int32_t k = 1; k <= pipe->SendThreadCnt.load(); ++k) planned.insert({no, k});
    if (TPipeMetrics* m = HostPipeMetrics(host_, no))
      m->SendWanted.store(std::max(pipe->SendThreadCnt.load(), 0));
  }
  try {
    state_ = SendState::Open();
  } catch (const std::exception& e) {
    LogError(host_->Log, Format("启动Tavrel短信发送线程出错: %s", e.what()), env_);
    return false;
  }
  settings_ = ReadSendSettings(host_, env_);
  if (state_->MadeInstance)
    AnnounceNewIdentity(HostConnectionString(host_), settings_.LocalIP, state_->StateDir,
                        state_->Instance, host_->Log, env_);
  Replay(planned);
  return true;
}

void TPipeSend::Replay(const std::set<std::pair<int32_t, int32_t>>& planned) {
  ResendGateways gateways(settings_.Gateway);
  StartupReplay replay;
  replay.StateDir = state_->StateDir;
  replay.Session =
      WorkerSessionSettings("sptavrel " + settings_.LocalIP + " replay", state_->Instance);
  replay.ConnectionString = [this] { return HostConnectionString(host_); };
  replay.Log = host_->Log;
  replay.Metrics = host_->Metrics;
  replay.InDoubtResend = settings_.InDoubtResend;
  replay.Reconcile = settings_.Reconcile;
  replay.Pending = &state_->Pending;
  replay.PendingOwner = state_.get();
  replay.Planned = [&](int32_t pipe, int32_t worker) { return planned.count({pipe, worker}) > 0; };
  replay.Resend = [&](const SubmissionBegin& begin) { return gateways.Send(begin); };
  replay.Stop = &stop_;
  ReplayJournals(replay, env_);
}

// Two sections with one PipeNo (a copy left in the file) would both serve that pipe's queue with
// the first one's settings; the later one gets no workers, and the operator hears of it.
bool TPipeSend::Repeats(TTavrelSetItem& pipe, size_t index, std::set<int32_t>& seen) {
  const int32_t no = pipe.PipeNo.load();
  if (seen.insert(no).second) return false;
  if (pipe.UseSendThread) {
    std::string section = pipe.SectionName.get();
    if (section.empty()) section = "PipeSet" + std::to_string(index + 1);
    LogError(
        host_->Log,
        Format("Tavrel.ini: %s repeats PipeNo %d; it gets no send workers", section.c_str(), no),
        env_);
  }
  return true;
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
  stop_.store(true);
  ForEachSlotLocked([](TPipeSendItem& slot) { slot.TerminateWorkers(); });
}

void TPipeSend::FreeWorkers() {
  std::lock_guard<std::mutex> lock(mu_);
  if (IsRunningLocked()) return;
  ForEachSlotLocked([](TPipeSendItem& slot) { slot.FreeWorkers(); });
}

}  // namespace sptavrel
