/*
 * Syncs files and folders with fsync and finds the folder a path lies in; errors are thrown with
 * the path and the errno text.
 */
#include "platform/fs/durable.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/fs/trusted_file.h"

namespace sptavrel::fs {

// Only text is examined: "/a/b" gives "/a", "/a" gives "/" and "a" gives ".".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void SyncFolder(const std::string& folder) {
  const Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd || ::fsync(fd.Get()) != 0)
    throw std::runtime_error("cannot sync the folder " + folder + ": " + std::strerror(errno));
}

void SyncFile(int fd, const std::string& path) {
  if (::fsync(fd) != 0)
    throw std::runtime_error("cannot sync " + path + ": " + std::strerror(errno));
}

}  // namespace sptavrel::fs
