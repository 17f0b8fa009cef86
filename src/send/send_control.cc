#include "src/send/send_control.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "src/common/service_log.h"
#include "src/send/pipe_send.h"
#include "src/send/start_thread.h"

namespace sptavrel {
namespace {

// Flags the host polls without taking the lock.
std::atomic<bool> SendStarting{false};
std::atomic<int32_t> LastSendCount{0};

std::mutex StateLock;
std::shared_ptr<TPipeSend> PipeSend;        // guarded by StateLock
std::unique_ptr<TStartThread> StartThread;  // guarded by StateLock

std::shared_ptr<TPipeSend> CurrentGroup() {
  std::lock_guard<std::mutex> lock(StateLock);
  return PipeSend;
}

void Publish(std::shared_ptr<TPipeSend> group) {
  std::lock_guard<std::mutex> lock(StateLock);
  PipeSend = std::move(group);
}

}  // namespace

void StartTavrelSendThread(THostContext* host) { StartTavrelSendThread(host, DefaultEnv()); }

void StartTavrelSendThread(THostContext* host, Env& env) {
  if (host == nullptr || host->InterfaceVersion != SPTAVREL_HOST_INTERFACE_VERSION) return;
  std::lock_guard<std::mutex> lock(StateLock);
  if (PipeSend || StartThread || SendStarting.load()) {
    // A second group would leave the first one running out of the host's reach.
    LogError(host->Log,
             "启动Tavrel短信发送线程被忽略：上一次启动的发送线程尚未释放，请先停止并释放", env);
    return;
  }
  LastSendCount.store(0);
  SendStarting.store(true);
  try {
    StartThread =
        std::make_unique<TStartThread>(host, env, Publish, [] { SendStarting.store(false); });
  } catch (...) {
    SendStarting.store(false);  // no starter will ever clear it
  }
}

bool TavrelSendThreadIsStarting() { return SendStarting.load(); }

void FreeTavrelSendThreadStartingThread() {
  std::unique_ptr<TStartThread> starter;
  {
    std::lock_guard<std::mutex> lock(StateLock);
    starter = std::move(StartThread);
  }
  starter.reset();  // waits for the building, outside the lock the starter publishes under
}

bool TavrelSendThreadIsRunning() {
  try {
    std::shared_ptr<TPipeSend> group = CurrentGroup();
    return group && group->IsRunning();
  } catch (...) {
    return false;
  }
}

int32_t GetTavrelSendCount() {
  try {
    std::shared_ptr<TPipeSend> group = CurrentGroup();
    if (!group) return LastSendCount.load();
    const int32_t count = group->SentCount();
    LastSendCount.store(count);
    return count;
  } catch (...) {
    return LastSendCount.load();
  }
}

void StopTavrelSendThread() {
  std::shared_ptr<TPipeSend> group = CurrentGroup();
  if (group) group->TerminateAll();
}

void FreeTavrelSendThread() {
  std::shared_ptr<TPipeSend> group;
  {
    std::lock_guard<std::mutex> lock(StateLock);
    // While the starter builds, a worker may be between its creation and its place in the list.
    if (!PipeSend || SendStarting.load() || PipeSend->IsRunning()) return;
    PipeSend->FreeWorkers();
    group = std::move(PipeSend);
  }
}

}  // namespace sptavrel
