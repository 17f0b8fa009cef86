/*
 * Keeps files that root writes in the hands of their proper owner, either by noting the owner
 * before a replacement and restoring it after, or by copying the folder's owner.
 */
#include "tools/smshost/file_owner.h"

#include <sys/stat.h>
#include <unistd.h>

namespace sptavrel::host {

// Must be constructed before the file is replaced; otherwise the new owner is noted.
KeepOwner::KeepOwner(std::string path) : path_(std::move(path)) {
  struct stat st {};
  if (geteuid() != 0 || stat(path_.c_str(), &st) != 0) return;
  known_ = true;
  uid_ = st.st_uid;
  gid_ = st.st_gid;
}

void KeepOwner::Restore() const {
  struct stat st {};
  if (!known_ || stat(path_.c_str(), &st) != 0) return;
  if (st.st_uid != uid_ || st.st_gid != gid_) (void)chown(path_.c_str(), uid_, gid_);
}

void GiveToFolderOwner(const std::string& path) {
  if (geteuid() != 0) return;
  std::string folder = path.substr(0, path.rfind('/'));
  struct stat file {
  }, dir{};
  // For "/key" the folder part is empty and stands for the root directory.
  if (stat(path.c_str(), &file) != 0 || stat(folder.empty() ? "/" : folder.c_str(), &dir) != 0)
    return;
  if (file.st_uid == 0 && dir.st_uid != 0) (void)chown(path.c_str(), dir.st_uid, dir.st_gid);
}

}  // namespace sptavrel::host
