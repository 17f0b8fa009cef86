/*
 * Turns a service address and an encoded form into one HTTP POST and sorts its end into a reply or
 * a RequestError. OperationUrl and LimitsFor prepare the arguments; PostForm adds the settings
 * read from the environment, runs the transfer on a borrowed handle and passes a failure to
 * ThrowFailure. The caller's outcome is filled in before that throw, so it can be read after a
 * failed transfer too.
 */
#include "gateway/http_client.h"

#include <cstdlib>
#include <cstring>

#include "gateway/easy_call.h"
#include "gateway/handle_pool.h"
#include "platform/text/text.h"
#include "platform/text/url_mask.h"

namespace tavrel {
namespace {

// Every reply of the protocol is a few dozen bytes; a gateway that sends more is broken or
// hostile, and its reply would otherwise grow the host without bound.
constexpr long kDefaultMaxReplyBytes = 64 * 1024;

// Text that does not parse, zero and negative numbers all give the fallback, so the cast to size_t
// in SettingsFor never meets a negative value.
long PositiveFromEnv(const char* name, long fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr) return fallback;
  auto parsed = sptavrel::text::ParseInt32(sptavrel::text::Trim(value));
  return parsed && *parsed > 0 ? *parsed : fallback;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

CallSettings SettingsFor(const CallLimits& limits, Resend resend) {
  CallSettings s;
  s.connect_timeout_ms = limits.connect_timeout_ms;
  s.timeout_ms = limits.timeout_ms;
  s.max_reply_bytes =
      static_cast<size_t>(PositiveFromEnv("TAVREL_MAX_REPLY_BYTES", kDefaultMaxReplyBytes));
  // Read for each call: once the variable is gone, ca_file stays empty and EasyCall puts its
  // default bundle back on a pooled handle.
  if (const char* ca = std::getenv("TAVREL_CA_FILE"); ca != nullptr) s.ca_file = ca;
  s.may_resend = resend == Resend::kAllowed;
  return s;
}

// libcurl's text and detail, and why no socket could be had when that was the cause.
std::string TransportCause(const TransferReport& r) {
  std::string cause = curl_easy_strerror(r.code);
  if (!r.detail.empty()) cause += " (" + r.detail + ")";
  if (r.socket_errno != 0) cause += std::string("; no socket: ") + std::strerror(r.socket_errno);
  return cause;
}

// Error texts reach the log, `check` and message boxes: an address's password never does.
std::string Shown(const std::string& url) { return sptavrel::text::MaskUrlCredentials(url); }

// The end of a call that did not bring a 200 answer, as the error the caller sees.
[[noreturn]] void ThrowFailure(const std::string& address, const TransferReport& r,
                               size_t limit) {
  const std::string url = Shown(address);
  // An announced length over the limit ends with the libcurl code, a body cut off by OnBody with
  // the flag. Both must be caught before the general test below, which would report them as
  // kNoReply.
  if (r.reply_too_large || r.code == CURLE_FILESIZE_EXCEEDED) {
    throw RequestError(kReplyTooLarge, "POST " + url + " failed: reply larger than " +
                                           std::to_string(limit) + " bytes");
  }
  // Comes before the general test because libcurl's code here only reflects the callback's refusal
  // and would hide that a first copy was written.
  if (r.resend_stopped) {
    throw RequestError(kNoReply, "POST " + url +
                                     " failed: nothing came back after the request was written "
                                     "on a kept connection; it is not sent again, since the "
                                     "service may have acted on it");
  }
  if (r.code != CURLE_OK) {
    throw RequestError(r.request_sent ? kNoReply : kNotConnected,
                       "POST " + url + " failed: " + TransportCause(r));
  }
  // The transfer itself succeeded, so any status but 200 ends here, redirects included.
  throw RequestError(kHttpStatus,
                     "POST " + url + " answered HTTP " + std::to_string(r.http_status));
}

}  // namespace

CallLimits LimitsFor(int32_t connect_timeout_ms, int32_t timeout_ms) {
  CallLimits defaults, limits;
  limits.connect_timeout_ms = connect_timeout_ms > 0 ? connect_timeout_ms
                                                     : PositiveFromEnv("TAVREL_CONNECT_TIMEOUT_MS",
                                                                       defaults.connect_timeout_ms);
  limits.timeout_ms =
      timeout_ms > 0 ? timeout_ms : PositiveFromEnv("TAVREL_TIMEOUT_MS", defaults.timeout_ms);
  return limits;
}

std::string OperationUrl(std::string_view base, std::string_view operation) {
  std::string url = sptavrel::text::Trim(base);
  if (url.empty()) throw RequestError(kBadAddress, "the service address is empty");
  std::string lower = sptavrel::text::AsciiLower(url);
  if (!StartsWith(lower, "http://") && !StartsWith(lower, "https://")) {
    if (lower.find("://") != std::string::npos) {
      throw RequestError(kBadAddress,
                         "the service address " + Shown(url) + " is neither http nor https");
    }
    url = "http://" + url;
  }
  // The operation's name is appended at the end, so after a '?' or '#' it would not be part of the
  // path.
  if (url.find_first_of("?#") != std::string::npos) {
    throw RequestError(kBadAddress,
                       "the service address " + Shown(url) + " must not carry a query");
  }
  if (url.back() != '/') url.push_back('/');
  url.append(operation);
  return url;
}

std::string PostForm(const std::string& url, const std::string& body, const CallLimits& limits,
                     Resend resend, CallOutcome* outcome) {
  const CallSettings settings = SettingsFor(limits, resend);
  std::string reply;
  TransferReport r;
  {
    // The block gives the handle back before any error text is built; r and reply do not depend on
    // it.
    Lease lease;
    r = lease->Post(url, body, settings, &reply);
  }
  outcome->http_status = static_cast<int32_t>(r.http_status);
  outcome->retry_after_seconds = r.retry_after_seconds;
  outcome->request_sent = r.request_sent;
  // Status 200 alone is not enough: a transfer that times out halfway through the body already has
  // it, and the code keeps the partial reply from being returned.
  if (r.code != CURLE_OK || r.reply_too_large || r.http_status != 200) {
    ThrowFailure(url, r, settings.max_reply_bytes);
  }
  return reply;
}

}  // namespace tavrel
