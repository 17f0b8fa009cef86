// What `smshost check` says of this host's identity in the database: the holders of this
// computer's address that belong to other installations (src/common/other_holders.h), the rows
// still leased to them, and whether the next start makes a new installation id. A warning,
// since two hosts behind one address are a setup of their own; the text says what to do when it
// is this host's own earlier identity, whose state folder was lost.
#pragma once

#include "platform/db/db.h"
#include "tools/smshost/finding.h"

namespace sptavrel::host {

// `state_dir`: where the instance file is (or is to be made); `address`: the holders' address.
// Throws db::DbError.
Finding CheckIdentity(db::Connection& db, const std::string& state_dir, const std::string& address);

}  // namespace sptavrel::host
