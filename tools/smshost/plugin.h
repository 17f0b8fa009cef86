// libSPTavrel.so loaded with dlopen, its exports looked up by name, unloaded with dlclose.
#pragma once

#include <sptavrel/exports.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace sptavrel::host {

class Plugin {
 public:
  // Throws std::runtime_error naming the path and dlerror() when it does not load, or an export
  // that is missing.
  explicit Plugin(const std::string& path);
  ~Plugin();  // dlclose
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  decltype(&::CheckTavrelUseSendThread) CheckTavrelUseSendThread;
  decltype(&::CheckTavrelUseStatusThread) CheckTavrelUseStatusThread;
  decltype(&::GetTavrelPipe) GetTavrelPipe;
  decltype(&::GetTavrelPipeEx) GetTavrelPipeEx;
  decltype(&::StartTavrelSendThread) StartTavrelSendThread;
  decltype(&::TavrelSendThreadIsStarting) TavrelSendThreadIsStarting;
  decltype(&::FreeTavrelSendThreadStartingThread) FreeTavrelSendThreadStartingThread;
  decltype(&::TavrelSendThreadIsRunning) TavrelSendThreadIsRunning;
  decltype(&::GetTavrelSendCount) GetTavrelSendCount;
  decltype(&::StopTavrelSendThread) StopTavrelSendThread;
  decltype(&::FreeTavrelSendThread) FreeTavrelSendThread;
  decltype(&::StartTavrelStatusThread) StartTavrelStatusThread;
  decltype(&::TavrelStatusThreadIsStarting) TavrelStatusThreadIsStarting;
  decltype(&::FreeTavrelStatusThread) FreeTavrelStatusThread;
  decltype(&::StopTavrelStatusThread) StopTavrelStatusThread;
  decltype(&::TavrelStatusThreadIsRunning) TavrelStatusThreadIsRunning;
  decltype(&::CheckTavrelVersion) CheckTavrelVersion;
  decltype(&::SPTavrelSet) SPTavrelSet;

  // The pipe list as GetTavrelPipeEx gives it.
  std::string PipeText();

 private:
  template <class F>
  void Bind(F& fn, const char* name);
  void* handle_;
  std::string path_;
};

}  // namespace sptavrel::host
