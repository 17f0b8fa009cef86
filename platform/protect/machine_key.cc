#include "platform/protect/machine_key.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace sptavrel::protect {
namespace {

constexpr const char* kSystemKey = "/var/lib/sptavrel/machine.key";

std::string UserKey() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg != '\0') return std::string(xdg) + "/sptavrel/machine.key";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : ".") + "/.config/sptavrel/machine.key";
}

// The places to look, in order of preference.
std::vector<std::string> Candidates() {
  const char* own = std::getenv("SPTAVREL_KEYFILE");
  if (own != nullptr && *own != '\0') return {own};
  return {kSystemKey, UserKey()};
}

std::string Describe(const std::string& path, int err) { return path + ": " + std::strerror(err); }

struct OpenFile {
  explicit OpenFile(int descriptor) : fd(descriptor) {}
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  const int fd;
};

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// A key that others can read protects nothing, and one that another user owns may be theirs: it
// is refused, never used, and never replaced by a new one. Root's own key is trusted, as the
// system's files are. Judged on the open file, so a file swapped in between cannot pass.
void CheckKeyFile(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    throw std::runtime_error("cannot read the machine key " + Describe(path, errno));
  if ((st.st_mode & 077) != 0) {
    throw std::runtime_error("the machine key " + path + " has mode " + Octal(st.st_mode) +
                             ", open to group or others; it must be 0600 (chmod 600 " + path + ")");
  }
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    throw std::runtime_error("the machine key " + path + " (mode " + Octal(st.st_mode) +
                             ") is owned by user " + std::to_string(st.st_uid) +
                             ", not by this process's user " + std::to_string(::geteuid()));
  }
}

// The key read from `path`; empty when the file does not exist. Throws when it exists but is
// unreadable, refused or not a key, so such a key is never replaced by a new one.
std::string ReadKey(const std::string& path) {
  const OpenFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    throw std::runtime_error("cannot read the machine key " + Describe(path, errno));
  }
  CheckKeyFile(file.fd, path);
  std::string key(kMachineKeyBytes + 1, '\0');
  ssize_t n = ::read(file.fd, key.data(), key.size());
  if (n != static_cast<ssize_t>(kMachineKeyBytes))
    throw std::runtime_error("the machine key " + path + " is damaged (not " +
                             std::to_string(kMachineKeyBytes) + " bytes)");
  key.resize(kMachineKeyBytes);
  return key;
}

void MakeFolders(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
}

// Creates the key at `path`, or reads the one another process made first. The new key is written
// to a private temporary file and linked into place: link() refuses an existing name the way
// O_EXCL does, and a reader never sees a half-written key. Returns empty with errno set when the
// folder cannot be written.
std::string CreateKey(const std::string& path) {
  std::filesystem::path target(path);
  MakeFolders(target.parent_path());
  std::string temp = (target.parent_path() / ".machine.key.XXXXXX").string();
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return {};
  std::string key(kMachineKeyBytes, '\0');
  bool ok = ::fchmod(fd, 0600) == 0 &&
            RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), key.size()) == 1 &&
            ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
            ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  int linked = ok ? ::link(temp.c_str(), path.c_str()) : -1;
  int err = errno;
  ::unlink(temp.c_str());
  if (linked == 0) return key;
  if (ok && err == EEXIST) return ReadKey(path);
  errno = ok ? err : EIO;
  return {};
}

}  // namespace

std::string LoadMachineKey() {
  std::vector<std::string> places = Candidates();
  for (const std::string& path : places) {
    std::string key = ReadKey(path);
    if (!key.empty()) return key;
  }
  throw std::runtime_error("no machine key at " + places.front());
}

std::string MachineKeyFile() {
  for (const std::string& path : Candidates())
    if (::access(path.c_str(), F_OK) == 0) return path;
  return {};
}

std::string PreferredMachineKeyFile() { return Candidates().front(); }

std::string LoadOrCreateMachineKey() {
  std::vector<std::string> places = Candidates();
  for (const std::string& path : places) {
    std::string key = ReadKey(path);
    if (!key.empty()) return key;
  }
  std::string why;
  for (const std::string& path : places) {
    std::string key = CreateKey(path);
    if (!key.empty()) return key;
    why += (why.empty() ? "" : "; ") + Describe(path, errno);
  }
  throw std::runtime_error("cannot create the machine key: " + why);
}

}  // namespace sptavrel::protect
