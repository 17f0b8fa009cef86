// The Tavrel gateway over HTTP: the one Gateway there is. It signs in with the MD5 digest of the
// password (GetInfo), submits with the account's number and reference (Send) and asks for a
// status by message reference (GetStatus), every call bounded by the timeouts it was given.
//
// Thread safety: a TavrelGateway may be used from one thread at a time; the credentials function
// is called on that thread at every call, so an address changed in the settings takes effect at
// the next one.
#pragma once

#include <functional>
#include <memory>

#include "src/contracts/gateway.h"

namespace sptavrel {

class TavrelGateway : public Gateway {
 public:
  TavrelGateway(std::function<GatewayCredentials()> credentials, GatewayTimeouts timeouts);

  Account SignIn() override;
  Outcome Submit(const Account& account, std::string_view mobile,
                 std::string_view content) override;
  StatusReply Status(const Account& account, std::string_view reference) override;

 private:
  std::function<GatewayCredentials()> credentials_;
  GatewayTimeouts timeouts_;
};

// A gateway for fixed credentials (a sign-in of the dialog or of `smshost check`).
std::unique_ptr<Gateway> MakeTavrelGateway(GatewayCredentials credentials,
                                           GatewayTimeouts timeouts);

}  // namespace sptavrel
