// What the workers of one send group share: the installation's state folder and instance id,
// the segments that a journal of this process holds without an archive record, when each pipe's
// low-balance line was last written, and whether each pipe's gateway is away.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/env/env.h"
#include "src/ledger/file_identity.h"
#include "src/ledger/pending_segments.h"
#include "src/send/gateway_outage.h"

namespace sptavrel {

// The pipe's workers all look at one account: its low-balance line is written once an hour
// between them, not once per worker. Thread-safe.
class LowBalanceNotices {
 public:
  // Whether the pipe's line may be written now (none within the last hour); if so, it is noted.
  bool Take(int32_t pipe_no, SteadyPoint now);

 private:
  std::mutex mu_;
  std::map<int32_t, SteadyPoint> written_;  // guarded by mu_
};

struct SendState {
  std::string StateDir;
  std::string Instance;       // a UUID, made once per installation
  bool MadeInstance = false;  // this start made it: the folder had none
  PendingSegments Pending;
  LowBalanceNotices LowBalance;
  GatewayOutages Outages;
  // The folder and the instance file, held open for the workers to watch (file_identity.h).
  StateFiles Files;

  // Opens the state folder (made with mode 0700 when missing) and reads its instance id, or
  // makes one; what it makes (the folder, the instance file) is synced with its folder. Throws
  // std::runtime_error naming the folder or file.
  static std::shared_ptr<SendState> Open();
};

// $SPTAVREL_STATE_DIR, else the folder of Tavrel.ini followed by "/state".
std::string StateDirectory();

}  // namespace sptavrel
