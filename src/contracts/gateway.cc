/*
 * Wraps the gateway library's calls: arguments go from UTF-8 to UTF-16, the reply lands in a
 * ReplyVar, and Take returns it as UTF-8 or throws. It also reads the call's time limit from the
 * environment and sorts failure texts by cause.
 */
#include "src/contracts/gateway.h"

#include <cstdlib>

#include "gateway/tavrel_webservice.h"
#include "platform/text/text.h"

namespace sptavrel {
namespace {

// The reply variable of one call; the library frees whatever it held before.
class ReplyVar {
 public:
  ReplyVar() = default;
  // A copy would free the same text twice.
  ReplyVar(const ReplyVar&) = delete;
  ReplyVar& operator=(const ReplyVar&) = delete;
  ~ReplyVar() { TavrelFreeString(text_); }
  // Lets a call site pass &reply straight to the library as its output argument.
  char16_t** operator&() { return &text_; }

  // The reply as UTF-8; a failed call becomes a GatewayError carrying the library's text.
  std::string Take(int32_t result) const {
    // Copies the text, so the result outlives the library's buffer; a null reply counts as empty.
    std::string reply = text_ == nullptr ? std::string() : text::Utf16ToUtf8(text_);
    if (result == 0) return reply;
    if (reply.empty()) reply = "gateway call failed with result " + std::to_string(result);
    throw GatewayError(reply);
  }

 private:
  char16_t* text_ = nullptr;
};

std::u16string U16(std::string_view s) { return text::Utf8ToUtf16(s); }

}  // namespace

std::chrono::milliseconds GatewayCallBound() {
  const char* value = std::getenv("TAVREL_TIMEOUT_MS");
  std::optional<int32_t> ms = value ? text::ParseInt32(text::Trim(value)) : std::nullopt;
  // "45000" gives 45 seconds; an unset, unparsable, zero or negative value gives 30.
  return std::chrono::milliseconds(ms && *ms > 0 ? *ms : 30000);
}

std::string GatewayGetInfo(std::string_view address, std::string_view user,
                           std::string_view pwd_digest) {
  ReplyVar reply;
  // The converted strings are temporaries that live until the full expression ends, so their
  // pointers hold throughout the call.
  int32_t rc = GetInfo(&reply, U16(address).c_str(), U16(user).c_str(), U16(pwd_digest).c_str());
  return reply.Take(rc);
}

TRejectCause RejectCauseOf(bool call_failed, std::string_view reply) {
  if (!call_failed) return TRejectCause::Refused;
  if (reply.find(" answered HTTP ") != std::string_view::npos) return TRejectCause::HttpStatus;
  // Must precede the transport test, since a "POST " text with this wording also contains "
  // failed: ".
  if (reply.find(" failed: reply larger than ") != std::string_view::npos)
    return TRejectCause::Other;
  // rfind from position 0 tests only the start of the text: "POST x failed: y" is Transport, "x
  // failed: y" is Other.
  if (reply.rfind("POST ", 0) == 0 && reply.find(" failed: ") != std::string_view::npos)
    return TRejectCause::Transport;
  return TRejectCause::Other;
}

std::string GatewaySend(std::string_view address, int32_t account_no, std::string_view account_ref,
                        std::string_view mobile, std::string_view content) {
  ReplyVar reply;
  int32_t rc = Send(&reply, U16(address).c_str(), account_no, U16(account_ref).c_str(),
                    U16(mobile).c_str(), U16(content).c_str());
  return reply.Take(rc);
}

std::string GatewayGetStatus(std::string_view address, int32_t account_no,
                             std::string_view account_ref, std::string_view msg_ref) {
  ReplyVar reply;
  int32_t rc = GetStatus(&reply, U16(address).c_str(), account_no, U16(account_ref).c_str(),
                         U16(msg_ref).c_str());
  // Runs before reply's destructor frees the text, also when it throws.
  return reply.Take(rc);
}

}  // namespace sptavrel
