/*
 * Derives the default paths from the folder of the running program and not from the working
 * directory. MakeHome settles which tree the program runs from first, since the default home and
 * the default plug-in both depend on that.
 */
#include "tools/smshost/home.h"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace sptavrel::host {

std::string ExecutableFolder() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  // readlink writes no terminating zero, so the returned length bounds the string.
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

namespace {

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string DefaultDir(const std::string& exe, bool installed) {
  const char* env = std::getenv("SMSHOST_HOME");
  if (env != nullptr && *env != '\0') return env;
  return installed ? kInstalledHome : exe;
}

}  // namespace

Home MakeHome(const std::string& dir, const std::string& plugin) {
  std::string exe = ExecutableFolder();
  std::string built = exe + "/../lib/libSPTavrel.so";
  std::string installed = exe + "/../lib/sptavrel/libSPTavrel.so";
  Home h;
  // The build tree wins when both libraries exist. With neither, Installed stays false and Plugin
  // names the build tree's path, though no file is there.
  h.Installed = !Exists(built) && Exists(installed);
  h.Dir = dir.empty() ? DefaultDir(exe, h.Installed) : dir;
  while (h.Dir.size() > 1 && h.Dir.back() == '/') h.Dir.pop_back();
  h.Plugin =
      plugin.empty()
          ? std::filesystem::path(h.Installed ? installed : built).lexically_normal().string()
          : plugin;
  return h;
}

std::string DatabaseScriptsFolder() {
  std::filesystem::path folder = ExecutableFolder() + "/../share/sptavrel/db";
  return folder.lexically_normal().string();
}

}  // namespace sptavrel::host
