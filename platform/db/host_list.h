// The hosts of a multi-host libpq conninfo ("host=a,b port=1,2", or a URI with several hosts),
// one by one, so that each gets a connect deadline of its own: libpq's non-blocking connect can
// only be abandoned whole, and one deadline over the whole list let a host that accepts and
// never answers use all of it. Internal to platform/db.
#pragma once

#include <string>
#include <vector>

namespace sptavrel::db {

// Keywords that confine a connection to one host of the list; later keywords override the
// conninfo's own. Every value is non-empty (libpq ignores empty ones).
using HostKeywords = std::vector<std::pair<std::string, std::string>>;

// One attempt per host, in the list's order, each as the keywords that name that host alone
// (host, hostaddr, port). target_session_attrs=prefer-standby is two passes, as libpq makes it:
// every host asked for a standby, then every host taking any server. Empty when the conninfo
// names at most one host, or a list libpq would refuse or that cannot be split safely (lists of
// different lengths, an empty item): it is then given to libpq whole.
std::vector<HostKeywords> HostAttempts(const std::string& conninfo);

}  // namespace sptavrel::db
