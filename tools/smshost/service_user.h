// smshost run by root on the service's home takes the service's identity for the commands that
// use the database or write the service's files. PostgreSQL's peer authentication then names the
// service's role (root would be refused), and the log files it opens stay writable for the
// service.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace sptavrel::host {

struct ServiceUser {
  std::string Name;
  uid_t Uid = 0;
  gid_t Gid = 0;
  std::string HomeDir;
};

// The user named like the group of `home_dir`, when that group is not root's and is the user's
// primary group: the package makes /etc/sptavrel root:sptavrel and the user sptavrel. nullopt
// otherwise (a home of root's group, as the tests and the demo make, keeps root).
std::optional<ServiceUser> ServiceUserOf(const std::string& home_dir);

// Drops root for good: supplementary groups, group, then user, and HOME, USER and LOGNAME set to
// the user's (libpq finds ~/.pgpass through them). Throws std::runtime_error naming the step
// that failed.
void BecomeServiceUser(const ServiceUser& user);

}  // namespace sptavrel::host
