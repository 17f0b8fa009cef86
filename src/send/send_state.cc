#include "src/send/send_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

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
// process's (root: or the service user's) and nobody else's to read.
void MakeFolder(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) Fail("cannot make the state folder", dir);
  if (!fs::OpenStateFolder(dir, true)) Fail("cannot read the state folder", dir);
}

std::string ReadInstance(const std::string& path) {
  fs::Fd fd = fs::OpenExisting(path, O_RDONLY, {}, "the instance file");
  if (!fd) return {};
  char buf[128];
  ssize_t n = read(fd.Get(), buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string id = text::Trim(std::string(buf, static_cast<size_t>(n)));
  uuid_t parsed;
  if (uuid_parse(id.c_str(), parsed) != 0) throw std::runtime_error(path + " holds no instance id");
  return id;
}

// Written whole under a temporary name and linked into place, so that two processes starting at
// once agree on one id and none reads half a file.
std::string MakeInstance(const std::string& path) {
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
  MakeFolder(state->StateDir);
  const std::string path = state->StateDir + "/instance";
  state->Instance = ReadInstance(path);
  if (state->Instance.empty()) state->Instance = MakeInstance(path);
  if (state->Instance.empty()) throw std::runtime_error(path + " holds no instance id");
  return state;
}

}  // namespace sptavrel
