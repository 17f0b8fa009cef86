#include "src/send/new_identity.h"

#include "platform/db/db.h"
#include "src/common/other_holders.h"
#include "src/common/service_log.h"

namespace sptavrel {

void AnnounceNewIdentity(const std::string& connection_string, const std::string& address,
                         const std::string& state_dir, const std::string& instance,
                         TServiceLog* log, Env& env) {
  std::vector<OtherHolder> holders;
  try {
    db::Connection connection(connection_string);
    holders = OtherHolders(connection, address, instance);
  } catch (const std::exception&) {
    // No worker of this start can be built either, and that is silent; `smshost check` tells
    // of the other holders whenever the database answers.
    return;
  }
  if (holders.empty()) return;
  LogError(log,
           Format("this start made a new installation id %s in %s (it had none), while the "
                  "database holds holders of this computer's address %s from other "
                  "installations: %s; %s",
                  instance.c_str(), state_dir.c_str(), address.c_str(), Describe(holders).c_str(),
                  kNewIdentityAdvice),
           env);
}

}  // namespace sptavrel
