/*
 * Wraps the client library's UTF-16 calls for callers that use UTF-8. Each Call function takes the
 * same path: a ReplyVar receives the library's string, the options carry the timeouts, and Take
 * copies text and result into a GatewayCall before the string is freed. The throwing functions sit
 * on top and pass on the failure's text alone, so a caller that needs the code or the HTTP status
 * has to use the Call functions.
 */
#include "src/contracts/tavrel_calls.h"

#include <cstdlib>

#include "gateway/tavrel_webservice.h"
#include "platform/text/text.h"

namespace sptavrel {
namespace {

// The reply variable of one call; the library frees whatever it held before.
class ReplyVar {
 public:
  // Has to be spelled out, because declaring the copy constructor suppresses the implicit default
  // one.
  ReplyVar() = default;
  // A copy would free the same string twice.
  ReplyVar(const ReplyVar&) = delete;
  ReplyVar& operator=(const ReplyVar&) = delete;
  ~ReplyVar() { TavrelFreeString(text_); }
  // Lets &reply hand the library the address of the inner pointer, so & does not give the address
  // of the ReplyVar itself.
  char16_t** operator&() { return &text_; }

  // The call's end: the reply as UTF-8, or the library's text of its failure.
  GatewayCall Take(int32_t result, const TavrelCallResult& r) const {
    GatewayCall call;
    call.Code = result;
    call.Text = text_ == nullptr ? std::string() : text::Utf16ToUtf8(text_);
    // A failed call thus always carries some text for the log or the exception: result 2 without
    // one gives "gateway call failed with result 2".
    if (result != 0 && call.Text.empty())
      call.Text = "gateway call failed with result " + std::to_string(result);
    call.HttpStatus = r.HttpStatus;
    call.RetryAfterSeconds = r.RetryAfterSeconds;
    call.RequestSent = r.RequestSent != 0;
    return call;
  }

 private:
  char16_t* text_ = nullptr;
};

std::u16string U16(std::string_view s) { return text::Utf8ToUtf16(s); }

TavrelCallOptions Options(const GatewayTimeouts& t) {
  // Filled by position, the connect bound before the whole call's, so the order must match the
  // fields of TavrelCallOptions.
  return {static_cast<int32_t>(t.Connect.count()), static_cast<int32_t>(t.Call.count())};
}

// The reply, or a GatewayError carrying the library's text.
std::string ReplyOrThrow(GatewayCall call) {
  if (!call.Ok()) throw GatewayError(call.Text);
  // The move is needed to avoid a copy, since a member of a local object is not moved implicitly
  // on return.
  return std::move(call.Text);
}

std::chrono::milliseconds FromEnvironment(const char* name, int32_t fallback) {
  const char* value = std::getenv(name);
  std::optional<int32_t> ms = value ? text::ParseInt32(text::Trim(value)) : std::nullopt;
  // " 5000 " gives 5000 ms, while "0", "-1" and "abc" give the fallback, so a setting cannot
  // produce a zero or negative bound.
  return std::chrono::milliseconds(ms && *ms > 0 ? *ms : fallback);
}

}  // namespace

GatewayTimeouts GatewayTimeoutsFromEnvironment() {
  return {FromEnvironment("TAVREL_CONNECT_TIMEOUT_MS", 10000),
          FromEnvironment("TAVREL_TIMEOUT_MS", 30000)};
}

GatewayCall CallGetInfo(std::string_view address, std::string_view user,
                        std::string_view pwd_digest, const GatewayTimeouts& timeouts) {
  ReplyVar reply;
  const TavrelCallOptions options = Options(timeouts);
  // Zeroed so that Take reads defined values even if the library leaves a field unset.
  TavrelCallResult result{};
  // The U16 temporaries live until the end of this statement, so the pointers from c_str() hold
  // for the length of the call and no longer.
  int32_t rc = GetInfoEx(&reply, &options, &result, U16(address).c_str(), U16(user).c_str(),
                         U16(pwd_digest).c_str());
  return reply.Take(rc, result);
}

GatewayCall CallSend(std::string_view address, int32_t account_no, std::string_view account_ref,
                     std::string_view mobile, std::string_view content,
                     const GatewayTimeouts& timeouts) {
  ReplyVar reply;
  const TavrelCallOptions options = Options(timeouts);
  TavrelCallResult result{};
  int32_t rc = SendEx(&reply, &options, &result, U16(address).c_str(), account_no,
                      U16(account_ref).c_str(), U16(mobile).c_str(), U16(content).c_str());
  return reply.Take(rc, result);
}

GatewayCall CallGetStatus(std::string_view address, int32_t account_no,
                          std::string_view account_ref, std::string_view msg_ref,
                          const GatewayTimeouts& timeouts) {
  ReplyVar reply;
  const TavrelCallOptions options = Options(timeouts);
  TavrelCallResult result{};
  int32_t rc = GetStatusEx(&reply, &options, &result, U16(address).c_str(), account_no,
                           U16(account_ref).c_str(), U16(msg_ref).c_str());
  return reply.Take(rc, result);
}

std::string GatewayGetInfo(std::string_view address, std::string_view user,
                           std::string_view pwd_digest, const GatewayTimeouts& timeouts) {
  return ReplyOrThrow(CallGetInfo(address, user, pwd_digest, timeouts));
}

std::string GatewaySend(std::string_view address, int32_t account_no, std::string_view account_ref,
                        std::string_view mobile, std::string_view content,
                        const GatewayTimeouts& timeouts) {
  return ReplyOrThrow(CallSend(address, account_no, account_ref, mobile, content, timeouts));
}

std::string GatewayGetStatus(std::string_view address, int32_t account_no,
                             std::string_view account_ref, std::string_view msg_ref,
                             const GatewayTimeouts& timeouts) {
  return ReplyOrThrow(CallGetStatus(address, account_no, account_ref, msg_ref, timeouts));
}

}  // namespace sptavrel
