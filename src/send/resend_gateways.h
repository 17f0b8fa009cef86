// The gateways through which the starter's replay sends a segment found in flight once more
// (InDoubtResend): one per pipe of the configuration, signed in on first use. A pipe that is no
// longer configured, or whose account does not sign in, sends nothing: its segment is then
// archived as failed.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "src/config/tavrel_config.h"
#include "src/contracts/gateway.h"
#include "src/ledger/submission_record.h"

namespace sptavrel {

class ResendGateways {
 public:
  explicit ResendGateways(GatewayTimeouts timeouts) : timeouts_(timeouts) {}

  // What became of the call; nullopt when the segment's pipe cannot send now.
  std::optional<Outcome> Send(const SubmissionBegin& begin);

 private:
  struct Pipe {
    std::unique_ptr<PipeHold> Hold;  // keeps the pipe's settings for the gateway
    std::unique_ptr<Gateway> Link;
    std::optional<Account> SignedIn;
  };
  Pipe* Find(int32_t pipe_no);

  GatewayTimeouts timeouts_;
  std::map<int32_t, Pipe> pipes_;  // also the pipes that could not sign in, so they are asked once
};

}  // namespace sptavrel
