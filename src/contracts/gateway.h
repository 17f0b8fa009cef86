// The gateway as the channel sees it: an account to sign in to, segments to submit and message
// references to ask about. Every reply is read once, behind this interface: a caller gets what it
// means (an Account, an Outcome, a StatusReply), never a text to parse again. Tavrel over HTTP
// (tavrel_gateway.h) is the one implementation; a pipe's settings choose it.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "src/contracts/gateway_replies.h"
#include "src/contracts/outcome.h"

namespace sptavrel {

// A gateway call that got no answer; what() is the failure's own text.
class GatewayError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The bounds of a gateway call. Read once where a group of workers is put together, so that the
// HTTP client and everything that reckons with the longest call (the lease fence) agree on them.
struct GatewayTimeouts {
  std::chrono::milliseconds Connect{10000};
  std::chrono::milliseconds Call{30000};  // the whole call, connecting included
};

// What a sign-in needs: the service's address and the account's name and password. The password
// is plain text here; what reaches the wire is the gateway's own business.
struct GatewayCredentials {
  std::string Address;
  std::string User;
  std::string Password;
};

struct Account {
  int32_t No = 0;
  std::string Ref;
  std::string Balance;  // as the gateway wrote it
};

// A sign-in that gave no account: the gateway refused it with its own text (Refused()), or the
// call failed (the failure's text).
class SignInError : public std::runtime_error {
 public:
  SignInError(const std::string& text, bool refused, int32_t retry_after_seconds = 0)
      : std::runtime_error(text), refused_(refused), retry_after_(retry_after_seconds) {}
  // The gateway answered with its own error text (a wrong password, say), not "not now".
  bool Refused() const { return refused_; }
  // The gateway asked not to be asked again for that long (Retry-After, at most 5 minutes); 0.
  int32_t RetryAfterSeconds() const { return retry_after_; }

 private:
  bool refused_;
  int32_t retry_after_;
};

struct StatusReply {
  StatusDecision Decision = StatusDecision::NoStatus;
  std::string Reply;  // trimmed, as the gateway gave it
  // No gateway could be asked (no connection, 502, 503, 504, 429): Cause tells what the call met.
  // Nothing is known of the segment; it is asked about again once the gateway is back.
  bool Away = false;
  std::string Cause;
};

class Gateway {
 public:
  virtual ~Gateway() = default;
  // Throws SignInError.
  virtual Account SignIn() = 0;
  // Never throws for what the gateway or the network does: a failed call is an Outcome too.
  virtual Outcome Submit(const Account& account, std::string_view mobile,
                         std::string_view content) = 0;
  // Throws GatewayError when the call fails.
  virtual StatusReply Status(const Account& account, std::string_view reference) = 0;
};

}  // namespace sptavrel
