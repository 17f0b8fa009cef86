#include "tools/smshost/home.h"

#include <limits.h>
#include <unistd.h>

#include <filesystem>

namespace sptavrel::host {

std::string ExecutableFolder() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

Home MakeHome(const std::string& dir, const std::string& plugin) {
  std::string exe = ExecutableFolder();
  Home h;
  h.Dir = dir.empty() ? exe : dir;
  while (h.Dir.size() > 1 && h.Dir.back() == '/') h.Dir.pop_back();
  h.Plugin = plugin;
  if (h.Plugin.empty()) {
    std::string built = exe + "/../lib/libSPTavrel.so";
    std::string installed = exe + "/../lib/sptavrel/libSPTavrel.so";
    std::string found = access(built.c_str(), F_OK) != 0 && access(installed.c_str(), F_OK) == 0
                            ? installed
                            : built;
    h.Plugin = std::filesystem::path(found).lexically_normal().string();
  }
  return h;
}

std::string DatabaseScriptsFolder() {
  std::filesystem::path folder = ExecutableFolder() + "/../share/sptavrel/db";
  return folder.lexically_normal().string();
}

}  // namespace sptavrel::host
