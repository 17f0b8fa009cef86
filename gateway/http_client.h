// The HTTP side of the gateway client: service addresses and form POSTs over libcurl.
//
// Thread safety: every function may be called from any thread. Easy handles (and with them the
// open connections) are kept in one mutex-guarded pool, so a thread that sends again reuses a
// connection, and everything is released when the library unloads.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavrel {

// Non-zero results of the C interface, one per kind of cause.
enum ResultCode : int32_t {
  kOk = 0,
  kBadAddress = 1,     // the service address cannot be used
  kTransport = 2,      // the plain calls' one code for kNotConnected and kNoReply
  kHttpStatus = 3,     // the service answered with a status other than 200
  kInternal = 4,       // out of memory or an unexpected failure inside the library
  kReplyTooLarge = 5,  // the reply's body is longer than TAVREL_MAX_REPLY_BYTES
  // Nothing of the request reached the service: refused, name not resolved, TLS handshake
  // failed, connect time-out, no socket or descriptor to be had on this host.
  kNotConnected = 6,
  // The request (or part of it) was written and no reply came: time-out, reset or close after
  // the write. The service may have acted on it.
  kNoReply = 7,
};

class RequestError : public std::runtime_error {
 public:
  RequestError(ResultCode code, const std::string& message)
      : std::runtime_error(message), code_(code) {}
  ResultCode Code() const { return code_; }

 private:
  ResultCode code_;
};

// Time-outs of one call, in milliseconds, each above 0.
struct CallLimits {
  long connect_timeout_ms = 10000;
  long timeout_ms = 30000;  // bounds the whole call, connecting included
};

// The limits a caller asked for; a value of 0 or below is taken from TAVREL_CONNECT_TIMEOUT_MS
// or TAVREL_TIMEOUT_MS, and where those are unset or not a whole number above 0, from the
// defaults of CallLimits.
CallLimits LimitsFor(int32_t connect_timeout_ms, int32_t timeout_ms);

// Whether libcurl may send the request again by itself on a fresh connection when the kept one
// it was written to turns out closed with nothing answered. Only for requests that merely read:
// the service may have acted on the first copy.
enum class Resend { kAllowed, kNever };

// What became of a call, whatever its end.
struct CallOutcome {
  int32_t http_status = 0;           // the answer's status; 0: no HTTP answer came
  int32_t retry_after_seconds = -1;  // the answer's Retry-After; -1: none
  bool request_sent = false;         // some of the request left this host
};

// The URL of an operation: the base (http:// put in front when it has no scheme), one '/', the
// operation's name. Throws RequestError(kBadAddress) for an empty base, a scheme other than
// http or https, or a base with a query string or fragment.
std::string OperationUrl(std::string_view base, std::string_view operation);

// POSTs an application/x-www-form-urlencoded body and returns the body of a 200 answer exactly
// as received. Throws RequestError naming the cause otherwise; `outcome` (never null) holds what
// the call saw either way. Redirects are not followed. A body longer than TAVREL_MAX_REPLY_BYTES
// (default 65536) is not read on and fails the call with "reply larger than N bytes";
// TAVREL_CA_FILE names a CA bundle; certificates are always verified.
std::string PostForm(const std::string& url, const std::string& body, const CallLimits& limits,
                     Resend resend, CallOutcome* outcome);

}  // namespace tavrel
