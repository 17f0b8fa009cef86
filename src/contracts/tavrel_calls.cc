#include "src/contracts/tavrel_calls.h"

#include <cstdlib>

#include "gateway/tavrel_webservice.h"
#include "platform/text/text.h"

namespace sptavrel {
namespace {

// The reply variable of one call; the library frees whatever it held before.
class ReplyVar {
 public:
  ReplyVar() = default;
  ReplyVar(const ReplyVar&) = delete;
  ReplyVar& operator=(const ReplyVar&) = delete;
  ~ReplyVar() { TavrelFreeString(text_); }
  char16_t** operator&() { return &text_; }

  // The reply as UTF-8; a failed call becomes a GatewayError carrying the library's text.
  std::string Take(int32_t result) const {
    std::string reply = text_ == nullptr ? std::string() : text::Utf16ToUtf8(text_);
    if (result == 0) return reply;
    if (reply.empty()) reply = "gateway call failed with result " + std::to_string(result);
    throw GatewayError(reply);
  }

 private:
  char16_t* text_ = nullptr;
};

std::u16string U16(std::string_view s) { return text::Utf8ToUtf16(s); }

TavrelCallOptions Options(const GatewayTimeouts& t) {
  return {static_cast<int32_t>(t.Connect.count()), static_cast<int32_t>(t.Call.count())};
}

std::chrono::milliseconds FromEnvironment(const char* name, int32_t fallback) {
  const char* value = std::getenv(name);
  std::optional<int32_t> ms = value ? text::ParseInt32(text::Trim(value)) : std::nullopt;
  return std::chrono::milliseconds(ms && *ms > 0 ? *ms : fallback);
}

}  // namespace

GatewayTimeouts GatewayTimeoutsFromEnvironment() {
  return {FromEnvironment("TAVREL_CONNECT_TIMEOUT_MS", 10000),
          FromEnvironment("TAVREL_TIMEOUT_MS", 30000)};
}

std::string GatewayGetInfo(std::string_view address, std::string_view user,
                           std::string_view pwd_digest, const GatewayTimeouts& timeouts) {
  ReplyVar reply;
  const TavrelCallOptions options = Options(timeouts);
  int32_t rc = GetInfoEx(&reply, &options, nullptr, U16(address).c_str(), U16(user).c_str(),
                         U16(pwd_digest).c_str());
  return reply.Take(rc);
}

std::string GatewaySend(std::string_view address, int32_t account_no, std::string_view account_ref,
                        std::string_view mobile, std::string_view content,
                        const GatewayTimeouts& timeouts) {
  ReplyVar reply;
  const TavrelCallOptions options = Options(timeouts);
  int32_t rc = SendEx(&reply, &options, nullptr, U16(address).c_str(), account_no,
                      U16(account_ref).c_str(), U16(mobile).c_str(), U16(content).c_str());
  return reply.Take(rc);
}

std::string GatewayGetStatus(std::string_view address, int32_t account_no,
                             std::string_view account_ref, std::string_view msg_ref,
                             const GatewayTimeouts& timeouts) {
  ReplyVar reply;
  const TavrelCallOptions options = Options(timeouts);
  int32_t rc = GetStatusEx(&reply, &options, nullptr, U16(address).c_str(), account_no,
                           U16(account_ref).c_str(), U16(msg_ref).c_str());
  return reply.Take(rc);
}

}  // namespace sptavrel
