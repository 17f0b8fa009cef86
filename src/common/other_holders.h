// The holders of a computer's address that belong to other installations than one: a new
// installation id (a state folder lost, moved, or another one named) leaves the rows its old
// holders had leased waiting out their leases, sent by nobody meanwhile, while the journals that
// knew what was sent of them are gone. Both the start that makes a new id and `smshost check`
// name them, with the rows still leased to them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/db/db.h"

namespace sptavrel {

struct OtherHolder {
  std::string Instance;
  std::string Workers;     // "pipe 1 worker 1, pipe 1 worker 2"
  int64_t Leased = 0;      // queue rows leased to them, not stranded
  std::string LeaseUntil;  // when the last lease ends; "" when none is leased
};

// Holders of `address` from installations other than `instance` (pkg_sms_send.otherHolders).
// Throws db::DbError.
std::vector<OtherHolder> OtherHolders(db::Connection& connection, const std::string& address,
                                      const std::string& instance);
// "5f2b... (pipe 1 worker 1; 37 rows leased until 2026-12-25 09:10:00 CST), 0c1d... (pipe 2
// worker 1; none leased)".
std::string Describe(const std::vector<OtherHolder>& holders);
// What the operator does about them.
inline constexpr const char kNewIdentityAdvice[] =
    "if this host ran as one of them, stop it and put that state folder back (its journals and "
    "instance file) before it starts again; otherwise their rows go to other senders once their "
    "leases run out (SendLeaseSeconds)";

}  // namespace sptavrel
