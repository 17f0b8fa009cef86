#include "src/status/status_control.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "src/common/service_log.h"
#include "src/status/status_thread.h"

namespace sptavrel {
namespace {

// Start and Free are serialised by lifecycle_mu, held also while a worker is destroyed, so a new
// worker never overlaps the end of the old one. thread_mu guards only the pointer, so that the
// polling exports never wait for a worker to wind down.
std::mutex lifecycle_mu;
std::mutex thread_mu;
std::unique_ptr<TStatusThread> StatusThread;  // guarded by thread_mu; replaced under lifecycle_mu
std::atomic<bool> StatusStarting{false};

bool UsableHost(const THostContext* host) {
  return host != nullptr && host->InterfaceVersion == SPTAVREL_HOST_INTERFACE_VERSION;
}

}  // namespace

void StartTavrelStatusThread(THostContext* host) {
  // A context of another layout cannot even be trusted for its log: nothing is started.
  if (!UsableHost(host)) return;
  std::lock_guard<std::mutex> lifecycle(lifecycle_mu);
  {
    std::lock_guard<std::mutex> lock(thread_mu);
    if (StatusThread != nullptr) {
      LogError(host->Log, "Tavrel状态线程已经存在，不能再次启动");
      return;
    }
  }
  StatusStarting.store(true);
  try {
    auto worker = std::make_unique<TStatusThread>(host, StatusStarting);
    std::lock_guard<std::mutex> lock(thread_mu);
    StatusThread = std::move(worker);
  } catch (const std::exception& e) {
    StatusStarting.store(false);
    LogError(host->Log, Format("Tavrel状态线程启动失败：%s", e.what()));
  } catch (...) {
    StatusStarting.store(false);
    LogError(host->Log, "Tavrel状态线程启动失败");
  }
}

bool TavrelStatusThreadIsStarting() { return StatusStarting.load(); }

void FreeTavrelStatusThread() {
  std::lock_guard<std::mutex> lifecycle(lifecycle_mu);
  std::unique_ptr<TStatusThread> worker;
  {
    std::lock_guard<std::mutex> lock(thread_mu);
    worker = std::move(StatusThread);
  }
  worker.reset();  // stops the run and waits for its exit line
}

void StopTavrelStatusThread() {
  std::lock_guard<std::mutex> lock(thread_mu);
  if (StatusThread != nullptr) StatusThread->Terminate();
}

bool TavrelStatusThreadIsRunning() {
  std::lock_guard<std::mutex> lock(thread_mu);
  return StatusThread != nullptr && StatusThread->Running();
}

}  // namespace sptavrel
