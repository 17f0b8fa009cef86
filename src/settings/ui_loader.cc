/*
 * Opens the Qt user-interface library and resolves its three entry points a single time per
 * process, then asks it at each request whether a display can be used. LoadOnce fills one static
 * Loaded, and a failure kept there is returned to later callers without another attempt.
 */
#include "src/settings/ui_loader.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

namespace sptavrel {
namespace {

// Folder of the library that holds this code (libSPTavrel.so, or a test binary).
std::string OwnFolder() {
  Dl_info info{};
  // Looks up the file this function was loaded from, so the result does not depend on the
  // program's name.
  if (dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || info.dli_fname == nullptr)
    return ".";
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  // For example, "/w/build/bin/test" gives "/w/build/bin", which then becomes "/w/build/lib".
  std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  // Test binaries live in build/bin; the libraries in build/lib.
  if (folder.size() >= 4 && folder.compare(folder.size() - 4, 4, "/bin") == 0)
    folder = folder.substr(0, folder.size() - 4) + "/lib";
  return folder;
}

// A non-empty why marks the load as failed, even with handle set.
struct Loaded {
  void* handle = nullptr;
  UiLibrary lib;
  std::string why;
};

Loaded LoadOnce() {
  Loaded out;
  const char* env = std::getenv("SPTAVREL_UI_LIBRARY");
  // The variable names the library file itself, not its folder; an empty value counts as unset.
  std::string path = env && *env ? env : OwnFolder() + "/libSPTavrelUi.so";
  // RTLD_NOW makes an unresolved function fail here, not at its first call.
  out.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (out.handle == nullptr) {
    const char* err = dlerror();
    out.why = "cannot load " + path + ": " + (err ? err : "unknown error");
    return out;
  }
  out.lib.Available =
      reinterpret_cast<int (*)(char*, int)>(dlsym(out.handle, "SPTavrelUiAvailable"));
  out.lib.ShowMessageBox = reinterpret_cast<int (*)(uintptr_t, const char*, const char*, int)>(
      dlsym(out.handle, "SPTavrelUiMessageBox"));
  out.lib.ShowSettings = reinterpret_cast<int (*)(uintptr_t, THostContext*, TSettingsController*)>(
      dlsym(out.handle, "SPTavrelUiSettings"));
  if (!out.lib.Available || !out.lib.ShowMessageBox || !out.lib.ShowSettings)
    out.why = path + " lacks its entry points";
  return out;
}

}  // namespace

const UiLibrary* LoadUiLibrary(std::string& why) {
  // Loaded once and kept: Qt cannot be unloaded and loaded again within one process.
  static std::once_flag once;
  static Loaded loaded;
  std::call_once(once, [] { loaded = LoadOnce(); });
  if (!loaded.why.empty()) {
    why = loaded.why;
    return nullptr;
  }
  char reason[512] = {0};
  // Not cached, as a display can come or go between calls.
  if (loaded.lib.Available(reason, sizeof reason) != 1) {
    why = reason[0] ? reason : "no display";
    return nullptr;
  }
  return &loaded.lib;
}

}  // namespace sptavrel
