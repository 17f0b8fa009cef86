#include "platform/protect/machine_key.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "platform/fs/trusted_file.h"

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

// A key that others can read protects nothing, and one that another user owns may be theirs: it
// is refused, never used, and never replaced by a new one. Root's own key is trusted, as the
// system's files are, and root also takes the service user's (only that user's). Judged on the
// open file, which is never a link, so a file swapped in between cannot pass.
fs::Fd OpenKey(const std::string& path) {
  try {
    return fs::OpenExisting(path, O_RDONLY, {.Private = true}, "the machine key");
  } catch (const fs::TrustError& e) {
    std::string why = e.what();
    if (why.find("open to group or others") != std::string::npos)
      why += "; it must be 0600 (chmod 600 " + path + ")";
    throw std::runtime_error(why);
  }
}

// The key read from `path`; empty when the file does not exist. Throws when it exists but is
// unreadable, refused or not a key, so such a key is never replaced by a new one.
std::string ReadKey(const std::string& path) {
  const fs::Fd file = OpenKey(path);
  if (!file) return {};
  std::string key(kMachineKeyBytes + 1, '\0');
  ssize_t n = ::read(file.Get(), key.data(), key.size());
  if (n != static_cast<ssize_t>(kMachineKeyBytes))
    throw std::runtime_error("the machine key " + path + " is damaged (not " +
                             std::to_string(kMachineKeyBytes) + " bytes)");
  key.resize(kMachineKeyBytes);
  return key;
}

// Whether the key's folder is there, made when missing. A folder that exists but is refused (a
// stranger's, or writable by others, who could swap the key under its name) throws.
bool KeyFolderReady(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  fs::Fd dir = fs::OpenFolder(folder, {}, "the machine key's folder");
  if (!dir) errno = ENOENT;
  return static_cast<bool>(dir);
}

// Creates the key at `path`, or reads the one another process made first. The new key is written
// to a private temporary file and linked into place: link() refuses an existing name the way
// O_EXCL does, and a reader never sees a half-written key. A key root makes in the service user's
// folder is that user's (see trusted_file.h). Returns empty with `why` set when the folder cannot
// be written.
std::string CreateKey(const std::string& path, std::string& why) {
  std::filesystem::path target(path);
  if (!KeyFolderReady(target.parent_path().string())) {
    why = Describe(path, ENOENT);
    return {};
  }
  std::string temp;
  fs::Fd file;
  try {
    file = fs::CreateTemporary((target.parent_path() / ".machine.key.").string(), temp,
                               "the machine key");
  } catch (const fs::TrustError& e) {
    why = e.what();
    return {};
  }
  std::string key(kMachineKeyBytes, '\0');
  bool ok = RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), key.size()) == 1 &&
            ::write(file.Get(), key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
            ::fsync(file.Get()) == 0;
  ok = ::close(file.Release()) == 0 && ok;
  int linked = ok ? ::link(temp.c_str(), path.c_str()) : -1;
  int err = errno;
  ::unlink(temp.c_str());
  if (linked == 0) return key;
  if (ok && err == EEXIST) return ReadKey(path);
  why = Describe(path, ok ? err : EIO);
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
    std::string failed;
    std::string key = CreateKey(path, failed);
    if (!key.empty()) return key;
    why += (why.empty() ? "" : "; ") + failed;
  }
  throw std::runtime_error("cannot create the machine key: " + why);
}

}  // namespace sptavrel::protect
