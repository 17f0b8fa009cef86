// Whether a path still names the file or folder a process opened: the state folder, the
// installation's id and the journals are held open for a worker's whole life, and a worker that
// kept writing to a journal someone had removed (or replaced, or whose folder was removed and made
// again by another host) would keep records that no later start can read.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/fs/trusted_file.h"

namespace sptavrel::fs {

// Why `path` no longer names the file or folder open as `fd` (it was removed, moved away or
// replaced by another), or "" while it does. Looks at the descriptor's links and at the path
// without following a link; never throws.
std::string PathChange(int fd, const std::string& path);

// A file or folder kept open with the path it was opened by. The open descriptor also keeps its
// inode from being reused, so a new file made under the old name is never taken for it.
// Thread-safe: Changed() only reads.
class HeldPath {
 public:
  HeldPath() = default;
  HeldPath(Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  HeldPath(HeldPath&&) = default;
  HeldPath& operator=(HeldPath&&) = default;

  // PathChange of the two; "" for an empty HeldPath.
  std::string Changed() const { return fd_ ? PathChange(fd_.Get(), path_) : std::string(); }
  const std::string& Path() const { return path_; }
  int Get() const { return fd_.Get(); }

 private:
  Fd fd_;
  std::string path_;
};

}  // namespace sptavrel::fs
