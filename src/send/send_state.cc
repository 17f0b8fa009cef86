#include "src/send/send_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/text/text.h"
#include "src/config/tavrel_config.h"

namespace sptavrel {
namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path) {
  throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

void MakeFolder(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) {
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) Fail("cannot read the state folder", dir);
    if (!S_ISDIR(st.st_mode))
      throw std::runtime_error("the state folder " + dir + " is not a folder");
    // It holds mobile numbers and texts in its journals: nobody else reads it.
    if ((st.st_mode & 077) != 0 && st.st_uid == geteuid() && chmod(dir.c_str(), 0700) != 0)
      Fail("cannot restrict the state folder", dir);
    return;
  }
  Fail("cannot make the state folder", dir);
}

std::string ReadInstance(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buf[128];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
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
  const std::string temp = path + ".new." + std::to_string(getpid());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Fail("cannot write", temp);
  const std::string line = std::string(text) + "\n";
  const bool written =
      write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && fsync(fd) == 0;
  close(fd);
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

std::string StateDirectory() {
  const char* dir = std::getenv("SPTAVREL_STATE_DIR");
  if (dir != nullptr && *dir != '\0') return dir;
  std::string ini = TavrelIniPath();
  return ini.substr(0, ini.rfind('/')) + "/state";
}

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
