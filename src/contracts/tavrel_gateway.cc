/*
 * Runs the three gateway operations and reads their results. SignIn comes first, as Submit and
 * Status need the number and reference in the Account it returns. They report a failed call
 * differently: SignIn throws SignInError, Submit returns it as an Outcome, and Status either
 * answers Away or throws GatewayError.
 */
#include "src/contracts/tavrel_gateway.h"

#include <algorithm>

#include "platform/text/text.h"
#include "src/common/untpub.h"
#include "src/contracts/send_outcome.h"
#include "src/contracts/tavrel_calls.h"

namespace sptavrel {

TavrelGateway::TavrelGateway(std::function<GatewayCredentials()> credentials,
                             GatewayTimeouts timeouts)
    : credentials_(std::move(credentials)), timeouts_(timeouts) {}

Account TavrelGateway::SignIn() {
  // Taken once, so that address, user and password come from the same reading of the settings.
  const GatewayCredentials c = credentials_();
  GatewayCall call = CallGetInfo(c.Address, c.User, TEncrypt::MD5Digest(c.Password), timeouts_);
  // The flag is false when the call failed and true below, where the gateway answered with an
  // error text. The wait is clamped to 0 to 300 s, so the -1 for no Retry-After becomes 0.
  if (!call.Ok())
    throw SignInError(call.Text, false,
                      std::clamp<int32_t>(call.RetryAfterSeconds, 0,
                                          static_cast<int32_t>(kLongestRetryAfter.count())));
  const std::string& reply = call.Text;
  // A reply without ';' is the gateway's own error text.
  std::optional<AccountInfo> info = ParseAccountInfo(reply);
  if (!info) throw SignInError(reply, true);
  return Account{info->AccountNo, info->AccountRef, info->Balance};
}

Outcome TavrelGateway::Submit(const Account& account, std::string_view mobile,
                              std::string_view content) {
  // A steady clock keeps changes of the system time out of the elapsed time, which decides whether
  // a missing answer is reported as a time-out.
  const auto started = std::chrono::steady_clock::now();
  const GatewayCall call =
      CallSend(credentials_().Address, account.No, account.Ref, mobile, content, timeouts_);
  return OutcomeOfSend(call,
                       std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started),
                       timeouts_.Call);
}

StatusReply TavrelGateway::Status(const Account& account, std::string_view reference) {
  const auto started = std::chrono::steady_clock::now();
  GatewayCall call =
      CallGetStatus(credentials_().Address, account.No, account.Ref, reference, timeouts_);
  StatusReply status;
  if (!call.Ok()) {
    // As for a Send: nothing reached a gateway that could answer. A 500 stays a failure of this
    // one query, so that one reference the gateway chokes on cannot hold up every other status.
    const Outcome outcome = OutcomeOfSend(call,
                                          std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - started),
                                          timeouts_.Call);
    // A 503 or a missing connection falls through to Away; a 500, another refusing status or an
    // unknown outcome throws.
    if (!outcome.Unavailable() || outcome.HttpStatus == 500) throw GatewayError(call.Text);
    status.Away = true;
    status.Cause = outcome.Cause;
    return status;
  }
  // Trimmed before it is judged, because DecideStatus wants the ';' as the very last character:
  // "0; " would otherwise count as failed.
  status.Reply = text::Trim(call.Text);
  status.Decision = DecideStatus(status.Reply);
  return status;
}

std::unique_ptr<Gateway> MakeTavrelGateway(GatewayCredentials credentials,
                                           GatewayTimeouts timeouts) {
  // The lambda owns the credentials and hands out a copy at each call.
  return std::make_unique<TavrelGateway>([c = std::move(credentials)] { return c; }, timeouts);
}

}  // namespace sptavrel
