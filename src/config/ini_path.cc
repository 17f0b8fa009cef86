#include <cstdlib>
#include <filesystem>
#include <string>

#include "src/config/tavrel_config.h"

namespace sptavrel {
namespace {

// The folder of the running program, not of this library: the file belongs to the host.
std::string ExecutableFolder() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

}  // namespace

std::string TavrelIniPath() {
  const char* home = std::getenv("SPTAVREL_HOME");
  std::string folder = (home != nullptr && *home != '\0') ? home : ExecutableFolder();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + "Tavrel.ini";
}

}  // namespace sptavrel
