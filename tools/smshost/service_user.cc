/*
 * Finds the account a service home belongs to by way of the directory's group, and turns a root
 * process into that account. The lookup changes nothing and answers nullopt when a condition does
 * not hold; the switch stops at the first failed step with an exception.
 */
#include "tools/smshost/service_user.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace sptavrel::host {
namespace {

std::optional<std::string> GroupName(gid_t gid) {
  std::vector<char> buf(16384);
  group entry{};
  group* found = nullptr;
  if (getgrgid_r(gid, &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr)
    return std::nullopt;
  return std::string(found->gr_name);
}

// The cause comes from errno, so this has to follow the failed call directly.
[[noreturn]] void Fail(const std::string& step, const ServiceUser& user) {
  throw std::runtime_error("cannot run as the service's user " + user.Name + ": " + step + ": " +
                           std::strerror(errno));
}

}  // namespace

std::optional<ServiceUser> ServiceUserOf(const std::string& home_dir) {
  struct stat st {};
  if (stat(home_dir.c_str(), &st) != 0 || st.st_gid == 0) return std::nullopt;
  std::optional<std::string> name = GroupName(st.st_gid);
  if (!name) return std::nullopt;
  std::vector<char> buf(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user with uid 0 is refused as well, since switching to it would drop nothing.
  if (getpwnam_r(name->c_str(), &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
      found->pw_gid != st.st_gid || found->pw_uid == 0)
    return std::nullopt;
  return ServiceUser{*name, found->pw_uid, found->pw_gid, found->pw_dir ? found->pw_dir : "/"};
}

void BecomeServiceUser(const ServiceUser& user) {
  // The order is fixed: initgroups and setgid need root's rights, which setuid gives away.
  if (initgroups(user.Name.c_str(), user.Gid) != 0) Fail("initgroups", user);
  if (setgid(user.Gid) != 0) Fail("setgid", user);
  if (setuid(user.Uid) != 0) Fail("setuid", user);
  // Root must not be reachable again (setuid(0) would undo a half drop).
  if (setuid(0) == 0) {
    // setuid(0) succeeded, so errno holds no cause and one is set for the message.
    errno = EPERM;
    Fail("root is still reachable", user);
  }
  setenv("HOME", user.HomeDir.c_str(), 1);
  setenv("USER", user.Name.c_str(), 1);
  setenv("LOGNAME", user.Name.c_str(), 1);
}

}  // namespace sptavrel::host
