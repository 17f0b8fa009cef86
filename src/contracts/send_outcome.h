// The one rule for what became of a Send: every call ends in exactly one outcome.
//
//  - accepted: the reply holds the word success (after a hold is judged);
//  - rejected: "fail;..." or any other reply without success, or an answer the gateway meant as a
//    refusal (another HTTP status than those below);
//  - held: "hold;<cause>";
//  - unavailable: nothing was delivered: no connection (refused, a name that does not resolve, a
//    TLS handshake that fails, a connect time-out, no socket or descriptor to be had here, an
//    address that cannot be used), HTTP 502, 503, 504 and 429 (with the Retry-After the gateway
//    asked for, at most 5 minutes), and HTTP 500 (the ledger turns a segment's third 500 into a
//    refusal, so that one message the gateway chokes on never holds its pipe);
//  - unknown: the request was written and no answer came (a time-out, a connection reset or
//    closed after the write, an answer cut short or past its size): the segment may have reached
//    a phone.
#pragma once

#include <chrono>
#include <string>

#include "src/contracts/outcome.h"
#include "src/contracts/tavrel_calls.h"

namespace sptavrel {

// The longest wait a Retry-After may ask for; a gateway that asks for more is asked again then.
inline constexpr std::chrono::seconds kLongestRetryAfter{300};
// The cause a segment's third HTTP 500 is refused with.
inline constexpr const char kThreeHttp500[] = "gateway answered HTTP 500 three times";

// `call` took `elapsed` of the `bound` it was given (whether a call without an answer timed out).
Outcome OutcomeOfSend(const GatewayCall& call, std::chrono::milliseconds elapsed,
                      std::chrono::milliseconds bound);

}  // namespace sptavrel
