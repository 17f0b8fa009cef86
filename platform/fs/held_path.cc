/*
 * Compares the device and inode of an open descriptor with those its path has now, and puts any
 * difference in words.
 */
#include "platform/fs/held_path.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace sptavrel::fs {

std::string PathChange(int fd, const std::string& path) {
  struct stat held {};
  if (::fstat(fd, &held) != 0) return std::string("cannot be looked at: ") + std::strerror(errno);
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0) {
    if (errno != ENOENT) return std::string("cannot be looked at: ") + std::strerror(errno);
    // No links left means the file was deleted; a remaining link means it lives on under another
    // name.
    return held.st_nlink == 0 ? "was removed" : "is no longer there (moved away, or its folder)";
  }
  if (named.st_dev != held.st_dev || named.st_ino != held.st_ino)
    return "was replaced by another file or folder of that name";
  if (held.st_nlink == 0) return "was removed";
  return {};
}

}  // namespace sptavrel::fs
