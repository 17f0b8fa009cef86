// A start that makes a new installation id says so out loud (other_holders.h): when the
// database holds holders of this computer's address from other installations, one line names
// them, with the rows still leased to them, and what the operator does about it.
#pragma once

#include <sptavrel/host.h>

#include <string>

#include "platform/env/env.h"

namespace sptavrel {

// After a start made `instance` anew: logs the line when the database holds other holders of
// `address`. Never throws; says nothing when the database cannot be asked.
void AnnounceNewIdentity(const std::string& connection_string, const std::string& address,
                         const std::string& state_dir, const std::string& instance,
                         TServiceLog* log, Env& env);

}  // namespace sptavrel
