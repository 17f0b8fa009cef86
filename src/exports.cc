// The export table: the only symbols that leave libSPTavrel.so. Each export catches every error
// and answers a neutral value, so nothing crosses the C boundary into the host.
#include <sptavrel/exports.h>

#include <chrono>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "src/config/tavrel_config.h"
#include "src/send/send_control.h"
#include "src/settings/settings_export.h"
#include "src/status/status_control.h"
#include "src/version/version_check.h"

namespace {

template <class Fn, class R>
R Guard(Fn fn, R neutral) noexcept {
  try {
    return fn();
  } catch (...) {
    return neutral;
  }
}

template <class Fn>
void Guard(Fn fn) noexcept {
  try {
    fn();
  } catch (...) {
  }
}

// The configuration lives exactly as long as the loaded library.
__attribute__((constructor)) void LoadConfiguration() {
  Guard([] { sptavrel::TavrelConfig = new sptavrel::TTavrelConfig(sptavrel::TavrelIniPath()); });
}

// Workers the host never stopped read their pipes and the host context until they end, and this
// runs before the static owners of the groups are destroyed: stop and join them first, or they
// would run on in an unmapped library.
void StopSendGroupForUnload() {
  sptavrel::StopTavrelSendThread();
  sptavrel::FreeTavrelSendThreadStartingThread();  // waits for a build in progress
  sptavrel::StopTavrelSendThread();                // also the workers the build added
  while (sptavrel::TavrelSendThreadIsRunning())
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  sptavrel::FreeTavrelSendThread();
}

__attribute__((destructor)) void UnloadConfiguration() {
  Guard([] { StopSendGroupForUnload(); });
  Guard([] { sptavrel::FreeTavrelStatusThread(); });
  Guard([] {
    delete sptavrel::TavrelConfig;
    sptavrel::TavrelConfig = nullptr;
  });
}

bool AnyPipe(bool (*wanted)(const sptavrel::TTavrelSetItem&)) {
  if (sptavrel::TavrelConfig == nullptr) return false;
  for (auto* item : sptavrel::TavrelConfig->Sets.Snapshot())
    if (wanted(*item)) return true;
  return false;
}

std::string PipeText() {
  if (sptavrel::TavrelConfig == nullptr) return {};
  return sptavrel::TavrelPipeText(sptavrel::TavrelConfig->Sets);
}

}  // namespace

extern "C" {

int32_t CheckTavrelUseSendThread(void) {
  return Guard([] { return AnyPipe([](auto& p) { return p.UseSendThread.load(); }) ? 1 : 0; }, 0);
}

int32_t CheckTavrelUseStatusThread(void) {
  return Guard([] { return AnyPipe([](auto& p) { return p.UseStatusThread.load(); }) ? 1 : 0; }, 0);
}

void GetTavrelPipe(char* buffer) {
  Guard([&] {
    if (buffer == nullptr) return;
    std::string text = PipeText();
    std::memcpy(buffer, text.c_str(), text.size() + 1);  // written only at the very end
  });
}

int32_t GetTavrelPipeEx(char* buffer, int32_t size) {
  return Guard(
      [&]() -> int32_t {
        std::string text = PipeText();
        int64_t needed = static_cast<int64_t>(text.size()) + 1;
        if (buffer != nullptr && size >= 1) {
          if (needed <= size)
            std::memcpy(buffer, text.c_str(), static_cast<size_t>(needed));
          else
            buffer[0] = '\0';
        }
        return static_cast<int32_t>(needed);
      },
      int32_t{0});
}

void StartTavrelSendThread(THostContext* host) {
  Guard([&] { sptavrel::StartTavrelSendThread(host); });
}

uint8_t TavrelSendThreadIsStarting(void) {
  return Guard([] { return uint8_t{sptavrel::TavrelSendThreadIsStarting()}; }, uint8_t{0});
}

void FreeTavrelSendThreadStartingThread(void) {
  Guard([] { sptavrel::FreeTavrelSendThreadStartingThread(); });
}

uint8_t TavrelSendThreadIsRunning(void) {
  return Guard([] { return uint8_t{sptavrel::TavrelSendThreadIsRunning()}; }, uint8_t{0});
}

int32_t GetTavrelSendCount(void) {
  // The C++ side answers the last known count itself when it fails; this guard is the backstop.
  return Guard([] { return sptavrel::GetTavrelSendCount(); }, int32_t{0});
}

void StopTavrelSendThread(void) {
  Guard([] { sptavrel::StopTavrelSendThread(); });
}

void FreeTavrelSendThread(void) {
  Guard([] { sptavrel::FreeTavrelSendThread(); });
}

void StartTavrelStatusThread(THostContext* host) {
  Guard([&] { sptavrel::StartTavrelStatusThread(host); });
}

uint8_t TavrelStatusThreadIsStarting(void) {
  return Guard([] { return uint8_t{sptavrel::TavrelStatusThreadIsStarting()}; }, uint8_t{0});
}

void FreeTavrelStatusThread(void) {
  Guard([] { sptavrel::FreeTavrelStatusThread(); });
}

void StopTavrelStatusThread(void) {
  Guard([] { sptavrel::StopTavrelStatusThread(); });
}

uint8_t TavrelStatusThreadIsRunning(void) {
  return Guard([] { return uint8_t{sptavrel::TavrelStatusThreadIsRunning()}; }, uint8_t{0});
}

uint8_t CheckTavrelVersion(uintptr_t window, THostContext* host) {
  return Guard([&] { return uint8_t{sptavrel::CheckTavrelVersion(window, host)}; }, uint8_t{0});
}

void SPTavrelSet(uintptr_t window, THostContext* host) {
  Guard([&] { sptavrel::SPTavrelSet(window, host); });
}

}  // extern "C"
