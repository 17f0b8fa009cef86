/*
 * Sorts a finished call into an Outcome by the client's result code, then by HTTP status or by
 * whether the request was written. The text of a call with code 0 is judged as a reply by
 * OutcomeOfReply; the other codes end in Failed, which sets NoReply and keeps the call's numbers.
 * What matters is whether the segment may have reached the service: if so it must be Unknown,
 * because an Unavailable one goes out again.
 */
#include "src/contracts/send_outcome.h"

#include <algorithm>
#include <cstdio>

#include "gateway/tavrel_webservice.h"
#include "src/contracts/gateway_replies.h"

namespace sptavrel {
namespace {

// %g drops trailing zeros: 30000 ms gives "30", 1500 ms gives "1.5".
std::string Seconds(std::chrono::milliseconds span) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(span.count()) / 1000.0);
  return text;
}

Outcome Failed(const GatewayCall& call, Outcome::Kind kind, std::string cause) {
  Outcome o;
  o.What = kind;
  o.NoReply = true;
  o.Cause = std::move(cause);
  o.Reply = call.Text;
  o.CallCode = call.Code;
  o.HttpStatus = call.HttpStatus;
  // A negative value means no Retry-After came and leaves the default of -1; 900 is cut to 300.
  if (call.RetryAfterSeconds >= 0)
    o.RetryAfterSeconds =
        std::min<int32_t>(call.RetryAfterSeconds, static_cast<int32_t>(kLongestRetryAfter.count()));
  return o;
}

// An HTTP status other than 200: "not now", or a refusal the gateway meant.
Outcome OfStatus(const GatewayCall& call) {
  switch (call.HttpStatus) {
    case 500:
    case 502:
    case 503:
    case 504:
    case 429:
      return Failed(call, Outcome::Kind::Unavailable, call.Text);
    default:
      return Failed(call, Outcome::Kind::Rejected, call.Text);
  }
}

// Written, and nothing came back that can be read.
Outcome NoAnswer(const GatewayCall& call, std::chrono::milliseconds elapsed,
                 std::chrono::milliseconds bound) {
  // A call that ends within 50 ms of its bound counts as timed out: with 30000 ms, 29960 does and
  // 29900 does not. Once an HTTP status has come, the call's own text is the cause instead.
  const bool timed_out = call.HttpStatus == 0 && elapsed >= bound - std::chrono::milliseconds(50);
  return Failed(call, Outcome::Kind::Unknown,
                timed_out ? "outcome unknown: no reply within " + Seconds(bound) + " s"
                          : "outcome unknown: " + call.Text);
}

}  // namespace

Outcome OutcomeOfSend(const GatewayCall& call, std::chrono::milliseconds elapsed,
                      std::chrono::milliseconds bound) {
  switch (call.Code) {
    case 0:
      return OutcomeOfReply(call.Text);
    case TAVREL_HTTP_STATUS:
      return OfStatus(call);
    case TAVREL_NOT_CONNECTED:
    case TAVREL_BAD_ADDRESS:
      return Failed(call, Outcome::Kind::Unavailable, call.Text);
    case TAVREL_NO_REPLY:
    case TAVREL_REPLY_TOO_LARGE:
      return NoAnswer(call, elapsed, bound);
    default:  // a failure inside the client, or the plain calls' one transport code
      return call.RequestSent ? NoAnswer(call, elapsed, bound)
                              : Failed(call, Outcome::Kind::Unavailable, call.Text);
  }
}

}  // namespace sptavrel
