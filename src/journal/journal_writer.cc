#include "src/journal/journal_writer.h"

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

#include "platform/fs/trusted_file.h"

namespace sptavrel::journal {
namespace {

std::string Why(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

void PutFixed32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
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

}  // namespace

// The state folder is the service user's and root may start the host in it: a name planted
// there (a link, a hard link, a stranger's file) is refused before it is read, locked or cut.
JournalWriter::JournalWriter(std::string path) : path_(std::move(path)) {
  try {
    fd_ = fs::OpenOrCreate(path_, O_RDWR | O_APPEND, 0600, {}, "the journal").Release();
  } catch (const fs::TrustError& e) {
    throw JournalError(e.what());
  }
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const bool held = errno == EWOULDBLOCK;
    const std::string why = held ? InUse(path_, LockHolder(fd_)) : Why("cannot lock", path_);
    close(fd_);
    fd_ = -1;
    throw JournalError(why);
  }
  struct stat st {};
  if (fstat(fd_, &st) == 0) size_ = static_cast<size_t>(st.st_size);
}

JournalWriter::~JournalWriter() {
  if (fd_ >= 0) close(fd_);  // closing releases the lock
}

std::string JournalWriter::ReadAll() const {
  std::string bytes;
  char buf[65536];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd_, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw JournalError(Why("cannot read", path_));
    if (n == 0) return bytes;
    bytes.append(buf, static_cast<size_t>(n));
    at += n;
  }
}

void JournalWriter::Append(RecordType type, std::string_view payload) {
  if (payload.size() > kMaxPayload) throw JournalError("journal record too long for " + path_);
  std::string record;
  record.reserve(kHeaderSize + payload.size());
  std::string covered(1, static_cast<char>(type));
  covered.append(payload);
  PutFixed32(record, MaskCrc(Crc32c(covered)));
  PutFixed32(record, static_cast<uint32_t>(payload.size()));
  record.append(covered);
  ssize_t n;
  do {
    n = write(fd_, record.data(), record.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) throw JournalError(Why("cannot write", path_));
  // A short write leaves a torn record that a reader drops; so is this submission's record.
  size_ += static_cast<size_t>(n);
  if (static_cast<size_t>(n) != record.size())
    throw JournalError("short write to " + path_ + " (disk full?)");
}

void JournalWriter::Sync() {
  if (fdatasync(fd_) != 0) throw JournalError(Why("cannot sync", path_));
}

void JournalWriter::TruncateTo(size_t size) {
  if (ftruncate(fd_, static_cast<off_t>(size)) != 0) throw JournalError(Why("cannot cut", path_));
  size_ = size;
}

}  // namespace sptavrel::journal
