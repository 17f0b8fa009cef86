#include "platform/fs/held_path.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace sptavrel::fs {

std::string PathChange(int fd, const std::string& path) {
  struct stat held {};
  if (::fstat(fd, &held) != 0) return std::string("cannot be looked at: ") + std::strerror(errno);
  if (held.st_nlink == 0) return "was removed";
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0)
    return errno == ENOENT ? "is no longer there (removed, or moved away with its folder)"
                           : std::string("cannot be looked at: ") + std::strerror(errno);
  if (named.st_dev != held.st_dev || named.st_ino != held.st_ino)
    return "was replaced by another file or folder of that name";
  return {};
}

}  // namespace sptavrel::fs
