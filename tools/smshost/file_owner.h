// Files that root rewrites on behalf of the service: replacing a file (write a new one, rename it
// over the old) makes root its owner, and the service's user could then no longer read it.
#pragma once

#include <sys/types.h>

#include <string>

namespace sptavrel::host {

// Notes the owner and group of `path` now; Restore() gives them back after the file was replaced.
// Does nothing unless the process runs as root and the file exists.
class KeepOwner {
 public:
  explicit KeepOwner(std::string path);
  void Restore() const;

 private:
  std::string path_;
  bool known_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

// A file root has just created in a folder of another user (the key in the service's state
// folder) is given to that folder's owner and group.
void GiveToFolderOwner(const std::string& path);

}  // namespace sptavrel::host
