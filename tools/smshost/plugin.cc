/*
 * Loads a shared library and fills the function pointers through which the host calls it. The
 * constructor binds every export or throws, so a constructed Plugin holds no null pointer among
 * them. The pointers are good only while the object lives, so work running in the library has to
 * end before the destructor.
 */
#include "tools/smshost/plugin.h"

#include <dlfcn.h>

#include <vector>

namespace sptavrel::host {

template <class F>
void Plugin::Bind(F& fn, const char* name) {
  fn = reinterpret_cast<F>(dlsym(handle_, name));
  if (fn == nullptr) throw std::runtime_error(path_ + " has no export " + name);
}

Plugin::Plugin(const std::string& path) : path_(path) {
  // RTLD_NOW makes a function the library itself cannot resolve fail here, not at some later call.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* err = dlerror();
    throw std::runtime_error("cannot load " + path + ": " + (err ? err : "unknown error"));
  }
  try {
    Bind(CheckTavrelUseSendThread, "CheckTavrelUseSendThread");
    Bind(CheckTavrelUseStatusThread, "CheckTavrelUseStatusThread");
    Bind(GetTavrelPipe, "GetTavrelPipe");
    Bind(GetTavrelPipeEx, "GetTavrelPipeEx");
    Bind(StartTavrelSendThread, "StartTavrelSendThread");
    Bind(TavrelSendThreadIsStarting, "TavrelSendThreadIsStarting");
    Bind(FreeTavrelSendThreadStartingThread, "FreeTavrelSendThreadStartingThread");
    Bind(TavrelSendThreadIsRunning, "TavrelSendThreadIsRunning");
    Bind(GetTavrelSendCount, "GetTavrelSendCount");
    Bind(StopTavrelSendThread, "StopTavrelSendThread");
    Bind(FreeTavrelSendThread, "FreeTavrelSendThread");
    Bind(StartTavrelStatusThread, "StartTavrelStatusThread");
    Bind(TavrelStatusThreadIsStarting, "TavrelStatusThreadIsStarting");
    Bind(FreeTavrelStatusThread, "FreeTavrelStatusThread");
    Bind(StopTavrelStatusThread, "StopTavrelStatusThread");
    Bind(TavrelStatusThreadIsRunning, "TavrelStatusThreadIsRunning");
    Bind(CheckTavrelVersion, "CheckTavrelVersion");
    Bind(SPTavrelSet, "SPTavrelSet");
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the handle is closed here.
    dlclose(handle_);
    throw;
  }
}

Plugin::~Plugin() { dlclose(handle_); }

std::string Plugin::PipeText() {
  int32_t needed = GetTavrelPipeEx(nullptr, 0);
  // The size is taken to include the closing zero, so 1 is an empty text.
  if (needed <= 1) return {};
  // The list can change between the two calls (the dialog); ask again until it fits.
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::vector<char> buffer(static_cast<size_t>(needed));
    int32_t again = GetTavrelPipeEx(buffer.data(), needed);
    if (again <= needed) return std::string(buffer.data());
    needed = again;
  }
  // After four buffers that were each too small, the result is the same as for an empty list.
  return {};
}

}  // namespace sptavrel::host
