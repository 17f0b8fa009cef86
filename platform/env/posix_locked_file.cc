#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/env/locked_file.h"
#include "platform/fs/trusted_file.h"

namespace sptavrel {
namespace {

std::string Why(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// The pid that /proc/locks names for a flock on the file, or 0.
long LockHolder(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return 0;
  char id[64];
  std::snprintf(id, sizeof id, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, file;
    fields >> number >> kind >> mode >> access >> pid >> file;
    if (kind == "FLOCK" && file == id) return std::atol(pid.c_str());
  }
  return 0;
}

std::string InUse(const std::string& path, long holder) {
  return path + " is in use by another writer" +
         (holder > 0 ? " (process " + std::to_string(holder) + ")" : "");
}

class PosixLockedFile : public LockedFile {
 public:
  PosixLockedFile(std::string path, int fd, size_t size)
      : path_(std::move(path)), fd_(fd), size_(size) {}
  ~PosixLockedFile() override { close(fd_); }  // closing releases the lock

  const std::string& Path() const override { return path_; }

  std::string ReadAll() override {
    std::string bytes;
    char buf[65536];
    for (off_t at = 0;;) {
      const ssize_t n = pread(fd_, buf, sizeof buf, at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw FileError(Why("cannot read", path_));
      if (n == 0) return bytes;
      bytes.append(buf, static_cast<size_t>(n));
      at += n;
    }
  }

  size_t Append(std::string_view data) override {
    ssize_t n;
    do {
      n = write(fd_, data.data(), data.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw FileError(Why("cannot write", path_));
    size_ += static_cast<size_t>(n);
    return static_cast<size_t>(n);
  }

  void Sync() override {
    if (fdatasync(fd_) != 0) throw FileError(Why("cannot sync", path_));
  }

  void Truncate(size_t size) override {
    if (ftruncate(fd_, static_cast<off_t>(size)) != 0) throw FileError(Why("cannot cut", path_));
    size_ = size;
  }

  size_t Size() const override { return size_; }

 private:
  const std::string path_;
  const int fd_;
  size_t size_;
};

}  // namespace

// The state folder is the service user's and root may start the host in it: a name planted
// there (a link, a hard link, a stranger's file) is refused before it is read, locked or cut.
std::unique_ptr<LockedFile> OpenPosixLockedFile(const std::string& path) {
  int fd = -1;
  try {
    fd = fs::OpenOrCreate(path, O_RDWR | O_APPEND, 0600, {}, "the journal").Release();
  } catch (const fs::TrustError& e) {
    throw FileError(e.what());
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const std::string why = Why("cannot read", path);
    close(fd);
    throw FileError(why);
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const std::string why =
        errno == EWOULDBLOCK ? InUse(path, LockHolder(fd)) : Why("cannot lock", path);
    close(fd);
    throw FileError(why);
  }
  return std::make_unique<PosixLockedFile>(path, fd, static_cast<size_t>(st.st_size));
}

std::vector<std::string> PosixFolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(folder.c_str()), closedir);
  if (!d) return names;
  while (dirent* e = readdir(d.get())) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  return names;
}

}  // namespace sptavrel
