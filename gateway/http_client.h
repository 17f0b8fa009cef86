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
  kTransport = 2,      // refused, unreachable, timed out, dropped, TLS failure
  kHttpStatus = 3,     // the service answered with a status other than 200
  kInternal = 4,       // out of memory or an unexpected failure inside the library
  kReplyTooLarge = 5,  // the reply's body is longer than TAVREL_MAX_REPLY_BYTES
};

class RequestError : public std::runtime_error {
 public:
  RequestError(ResultCode code, const std::string& message)
      : std::runtime_error(message), code_(code) {}
  ResultCode Code() const { return code_; }

 private:
  ResultCode code_;
};

// The URL of an operation: the base (http:// put in front when it has no scheme), one '/', the
// operation's name. Throws RequestError(kBadAddress) for an empty base, a scheme other than
// http or https, or a base with a query string or fragment.
std::string OperationUrl(std::string_view base, std::string_view operation);

// POSTs an application/x-www-form-urlencoded body and returns the body of a 200 answer exactly
// as received. Throws RequestError naming the cause otherwise. Redirects are not followed.
// Time-outs: TAVREL_CONNECT_TIMEOUT_MS (default 10000), TAVREL_TIMEOUT_MS (default 30000);
// a body longer than TAVREL_MAX_REPLY_BYTES (default 65536) is not read on and fails the call
// with "reply larger than N bytes"; TAVREL_CA_FILE names a CA bundle; certificates are always
// verified.
// `timeouts`: the caller's bounds (ms) of the connection and of the whole call; 0 takes the
// environment's or the default.
struct Timeouts {
  long ConnectMs = 0;
  long TotalMs = 0;
};
std::string PostForm(const std::string& url, const std::string& body, Timeouts timeouts = {});

}  // namespace tavrel
