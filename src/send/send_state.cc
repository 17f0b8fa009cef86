#include "src/send/send_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "platform/fs/durable.h"
#include "platform/fs/held_path.h"
#include "platform/fs/trusted_file.h"
#include "platform/text/text.h"
#include "src/config/tavrel_config.h"

namespace sptavrel {
namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path) {
  throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// The folder is the service user's, and root may start the host in it: its journals and instance
// file are judged on their descriptors (trusted_file.h), and the folder itself must be this
// process's (root: or the service user's) and nobody else's to read. A folder made now is synced
// into its parent, so that a crash cannot take it away with the journals made in it.
fs::HeldPath MakeFolder(const std::string& dir) {
  const bool made = mkdir(dir.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) Fail("cannot make the state folder", dir);
  if (made) fs::SyncFolder(fs::FolderOf(dir));
  fs::Fd folder = fs::OpenStateFolder(dir, true);
  if (!folder) Fail("cannot read the state folder", dir);
  return fs::HeldPath(std::move(folder), dir);
}

// The id and the file, held open; an empty id (and file) when there is none.
std::pair<std::string, fs::Fd> ReadInstance(const std::string& path) {
  fs::Fd fd = fs::OpenExisting(path, O_RDONLY, {}, "the instance file");
  if (!fd) return {};
  char buf[128];
  ssize_t n = read(fd.Get(), buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string id = text::Trim(std::string(buf, static_cast<size_t>(n)));
  uuid_t parsed;
  if (uuid_parse(id.c_str(), parsed) != 0) throw std::runtime_error(path + " holds no instance id");
  return {id, std::move(fd)};
}

// Written whole under a temporary name and linked into place, so that two processes starting at
// once agree on one id and none reads half a file; the file and then its folder are synced, so
// that the id outlives a crash of the machine (the journals' holders are named by it).
std::pair<std::string, fs::Fd> MakeInstance(const std::string& path) {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  std::string temp;
  fs::Fd fd = fs::CreateTemporary(path + ".new.", temp, "the instance file");
  const std::string line = std::string(text) + "\n";
  const bool written =
      write(fd.Get(), line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
      fsync(fd.Get()) == 0;
  fd.Reset();
  if (!written || (link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST)) {
    unlink(temp.c_str());
    Fail("cannot write", path);
  }
  unlink(temp.c_str());
  fs::SyncFolder(fs::FolderOf(path));
  return ReadInstance(path);
}

}  // namespace

bool LowBalanceNotices::Take(int32_t pipe_no, SteadyPoint now) {
  std::lock_guard<std::mutex> lock(mu_);
  auto [it, first] = written_.try_emplace(pipe_no, now);
  if (first) return true;
  if (now - it->second < std::chrono::hours(1)) return false;
  it->second = now;
  return true;
}

std::string StateDirectory() { return fs::StateFolder(); }

std::shared_ptr<SendState> SendState::Open() {
  auto state = std::make_shared<SendState>();
  state->StateDir = StateDirectory();
  while (state->StateDir.size() > 1 && state->StateDir.back() == '/') state->StateDir.pop_back();
  fs::HeldPath folder = MakeFolder(state->StateDir);
  const std::string path = state->StateDir + "/instance";
  auto [instance, file] = ReadInstance(path);
  if (instance.empty()) {
    std::tie(instance, file) = MakeInstance(path);
    state->MadeInstance = true;
  }
  if (instance.empty()) throw std::runtime_error(path + " holds no instance id");
  state->Instance = instance;
  state->Files.Hold(std::move(folder), fs::HeldPath(std::move(file), path));
  return state;
}

}  // namespace sptavrel
