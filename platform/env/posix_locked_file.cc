/*
 * Keeps journals as append-only descriptors under an exclusive flock, from opening or replacement
 * until the object closes them. Opening goes through the ownership and link checks of the fs unit,
 * then takes the lock, and only then hands the descriptor to the object. A replacement is written
 * and locked under a temporary name, synced, renamed over the path, and followed by a folder sync.
 * Raw descriptors are closed by hand on each failure until the object owns them, and errors of the
 * fs unit are turned into FileError on the way out.
 */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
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
#include "platform/fs/durable.h"
#include "platform/fs/held_path.h"
#include "platform/fs/trusted_file.h"

namespace sptavrel {
namespace {

// Reads errno, so it must run before any other call that can change it.
std::string Why(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// The pid that /proc/locks names for a flock on the file, or 0.
long LockHolder(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return 0;
  // Builds the device and inode in the form /proc/locks prints: device 8:1 with inode 1234 gives
  // "08:01:1234".
  char id[64];
  std::snprintf(id, sizeof id, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, file;
    fields >> number >> kind >> mode >> access >> pid >> file;
    // A process still waiting for a lock is listed with "->" in the second field, so it is passed
    // over and the holder is found.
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
  PosixLockedFile(std::string path, int fd, size_t size, bool created)
      : path_(std::move(path)), fd_(fd), size_(size), created_(created) {}
  ~PosixLockedFile() override { close(fd_); }  // closing releases the lock

  const std::string& Path() const override { return path_; }

  std::string ReadAll() override {
    std::string bytes;
    char buf[65536];
    // pread takes its own offset, so nothing depends on the descriptor's position. A file of 70000
    // bytes comes as 65536, then 4464, then 0, which ends the loop.
    for (off_t at = 0;;) {
      const size_t n = ReadInto(buf, sizeof buf, at);
      if (n == 0) return bytes;
      bytes.append(buf, n);
      at += static_cast<off_t>(n);
    }
  }

  std::string ReadAt(size_t offset, size_t size) override {
    std::string bytes(size, '\0');
    size_t got = 0;
    while (got < size) {
      const size_t n = ReadInto(bytes.data() + got, size - got, static_cast<off_t>(offset + got));
      if (n == 0) break;
      got += n;
    }
    // Drops the zero bytes that were never filled when the file ended early.
    bytes.resize(got);
    return bytes;
  }

  size_t Append(std::string_view data) override {
    ssize_t n;
    do {
      // Only an interrupted write that took nothing is repeated. A short one is returned as it is,
      // so the caller knows how much of the record reached the file.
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
    // Set only after the cut succeeded; O_APPEND puts the next write at the new end without a
    // seek.
    size_ = size;
  }

  size_t Size() const override { return size_; }
  bool Created() const override { return created_; }
  std::string Moved() const override { return fs::PathChange(fd_, path_); }

  void Rename(const std::string& new_path) override {
    // Renaming works on the name, not on the descriptor, so without this look it could move
    // somebody else's file.
    if (const std::string why = Moved(); !why.empty())
      throw FileError(path_ + " cannot be renamed: it " + why);
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, new_path.c_str(), RENAME_NOREPLACE) != 0)
      throw FileError(Why("cannot rename " + path_ + " to", new_path));
    // Changed before the folder sync: if that throws, the file already has the new name and
    // Moved() must compare with it.
    path_ = new_path;
    PosixSyncFolder(fs::FolderOf(path_));
  }

 private:
  // One pread, retried when a signal cuts it short; 0 at the end of the file.
  size_t ReadInto(char* buffer, size_t size, off_t at) {
    for (;;) {
      const ssize_t n = pread(fd_, buffer, size, at);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) throw FileError(Why("cannot read", path_));
    }
  }

  std::string path_;
  const int fd_;
  // Counted from appends and cuts, not read again from the file.
  size_t size_;
  const bool created_;
};

// Locks `fd` without waiting. Throws FileError naming the holder.
void Lock(int fd, const std::string& path) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return;
  // errno is tested before LockHolder runs, as its own calls may overwrite it.
  throw FileError(errno == EWOULDBLOCK ? InUse(path, LockHolder(fd)) : Why("cannot lock", path));
}

void WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw FileError(Why("cannot write", path));
    // Goes on after the bytes taken, so a short write is completed here, unlike in Append.
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

// The state folder is the service user's and root may start the host in it: a name planted
// there (a link, a hard link, a stranger's file) is refused before it is read, locked or cut.
std::unique_ptr<LockedFile> OpenPosixLockedFile(const std::string& path) {
  int fd = -1;
  bool created = false;
  try {
    fd = fs::OpenOrCreate(path, O_RDWR | O_APPEND, 0600, {}, "the journal", &created).Release();
  } catch (const fs::TrustError& e) {
    throw FileError(e.what());
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    // The text is made before close, which may change errno.
    const std::string why = Why("cannot read", path);
    close(fd);
    throw FileError(why);
  }
  try {
    Lock(fd, path);
  } catch (const FileError&) {
    close(fd);
    throw;
  }
  return std::make_unique<PosixLockedFile>(path, fd, static_cast<size_t>(st.st_size), created);
}

// Written under a name of its own, locked before it takes the journal's name, so that whoever
// opens that name meets a locked file, the old one or the new.
std::unique_ptr<LockedFile> ReplacePosixLockedFile(const std::string& path,
                                                   const ContentsWriter& write) {
  std::string temp;
  int fd = -1;
  try {
    fd = fs::CreateTemporary(path + ".new.", temp, "the journal's replacement").Release();
  } catch (const fs::TrustError& e) {
    throw FileError(e.what());
  }
  size_t written = 0;
  try {
    // The lock belongs to the open file, not to its name, so it stays held through the rename
    // below.
    Lock(fd, temp);
    write([&](std::string_view piece) {
      WriteAll(fd, piece, temp);
      written += piece.size();
    });
    // The contents must be on the disk before the name points to them, or a crash could leave the
    // journal's name on an incomplete file.
    if (fsync(fd) != 0) throw FileError(Why("cannot sync", temp));
    // The temporary file was opened without O_APPEND, which later appends and cuts rely on.
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_APPEND) != 0)
      throw FileError(Why("cannot append to", temp));
    if (rename(temp.c_str(), path.c_str()) != 0)
      throw FileError(Why("cannot move " + temp + " to", path));
  } catch (...) {
    unlink(temp.c_str());
    close(fd);
    throw;
  }
  // From here the object closes the descriptor, also when the folder sync throws.
  auto file = std::make_unique<PosixLockedFile>(path, fd, written, true);
  PosixSyncFolder(fs::FolderOf(path));
  return file;
}

void PosixSyncFolder(const std::string& folder) {
  try {
    fs::SyncFolder(folder);
  } catch (const std::exception& e) {
    throw FileError(e.what());
  }
}

std::vector<std::string> PosixFolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(folder.c_str()), closedir);
  // A folder that cannot be opened gives the same empty list as one without entries.
  if (!d) return names;
  while (dirent* e = readdir(d.get())) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  return names;
}

}  // namespace sptavrel
