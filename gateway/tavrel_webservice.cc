#include "gateway/tavrel_webservice.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "gateway/form_encoding.h"
#include "gateway/http_client.h"
#include "platform/text/text.h"

namespace tavrel {
namespace {

std::string Utf8(const char16_t* s) {
  return s == nullptr ? std::string() : sptavrel::text::Utf16ToUtf8(s);
}

// The caller reads the reply up to its first zero: a zero byte inside it would cut it short
// unseen, and the reply rules would judge a part of it. It becomes U+FFFD, as bytes that are not
// UTF-8 do.
std::u16string WithoutZeros(std::u16string text) {
  std::replace(text.begin(), text.end(), u'\0', u'\uFFFD');
  return text;
}

char16_t* CopyOut(const std::u16string& text) {
  char16_t* out = new char16_t[text.size() + 1];
  std::memcpy(out, text.data(), text.size() * sizeof(char16_t));
  out[text.size()] = u'\0';
  return out;
}

// Replaces the caller's earlier reply only once the new one exists, so the variable never holds
// a freed pointer.
int32_t Deliver(char16_t** reply, int32_t code, const std::string& utf8) noexcept {
  try {
    char16_t* fresh = CopyOut(WithoutZeros(sptavrel::text::Utf8ToUtf16(utf8)));
    delete[] * reply;
    *reply = fresh;
    return code;
  } catch (...) {
    delete[] * reply;
    *reply = nullptr;
    return code == kOk ? kInternal : code;
  }
}

// How a call is made and told: the plain calls take their time-outs from the environment and
// give both kinds of transport failure as kTransport, as they always did; the Ex calls take the
// caller's options and tell the kinds apart.
struct CallMode {
  const TavrelCallOptions* options = nullptr;
  TavrelCallResult* result = nullptr;
  bool extended = false;
};

int32_t Reported(int32_t code, const CallMode& mode) {
  if (!mode.extended && (code == kNotConnected || code == kNoReply)) return kTransport;
  return code;
}

CallLimits LimitsOf(const TavrelCallOptions* options) {
  return options == nullptr ? LimitsFor(0, 0)
                            : LimitsFor(options->ConnectTimeoutMs, options->TimeoutMs);
}

void Tell(TavrelCallResult* result, const CallOutcome& outcome) {
  if (result == nullptr) return;
  result->HttpStatus = outcome.http_status;
  result->RetryAfterSeconds = outcome.retry_after_seconds;
  result->RequestSent = outcome.request_sent ? 1 : 0;
}

// One operation: the request is built inside the guard, so nothing escapes the C boundary.
template <class BuildBody>
int32_t Call(char16_t** reply, const char16_t* address, const char* operation, Resend resend,
             const CallMode& mode, BuildBody build_body) noexcept {
  CallOutcome outcome;
  if (reply == nullptr) {
    Tell(mode.result, outcome);
    return kInternal;
  }
  int32_t code = kOk;
  std::string text;
  try {
    text = PostForm(OperationUrl(Utf8(address), operation), build_body(), LimitsOf(mode.options),
                    resend, &outcome);
  } catch (const RequestError& e) {
    code = e.Code();
    text = e.what();
  } catch (const std::exception& e) {
    code = kInternal;
    text = std::string(operation) + " failed: " + e.what();
  } catch (...) {
    code = kInternal;
    text = std::string(operation) + " failed";
  }
  Tell(mode.result, outcome);
  return Deliver(reply, Reported(code, mode), text);
}

std::string InfoBody(const char16_t* user, const char16_t* pwd_digest) {
  return EncodeForm({{"user", Utf8(user)}, {"pwd", Utf8(pwd_digest)}});
}

std::string SendBody(int32_t account_no, const char16_t* account_ref, const char16_t* mobile,
                     const char16_t* content) {
  std::string no = std::to_string(account_no), ref = Utf8(account_ref), to = Utf8(mobile),
              text = Utf8(content);
  return EncodeForm({{"accountno", no}, {"accountref", ref}, {"mobile", to}, {"content", text}});
}

std::string StatusBody(int32_t account_no, const char16_t* account_ref, const char16_t* msg_ref) {
  std::string no = std::to_string(account_no), ref = Utf8(account_ref), msg = Utf8(msg_ref);
  return EncodeForm({{"accountno", no}, {"accountref", ref}, {"msgref", msg}});
}

CallMode Extended(const TavrelCallOptions* options, TavrelCallResult* result) {
  return CallMode{options, result, true};
}

}  // namespace
}  // namespace tavrel

extern "C" {

// GetInfo and GetStatus only read: libcurl may send them again on a fresh connection. A Send is
// never written twice.

int32_t GetInfo(char16_t** reply, const char16_t* address, const char16_t* user,
                const char16_t* pwdDigest) {
  using namespace tavrel;
  return Call(reply, address, "GetInfo", Resend::kAllowed, CallMode(),
              [&] { return InfoBody(user, pwdDigest); });
}

int32_t Send(char16_t** reply, const char16_t* address, int32_t accountNo,
             const char16_t* accountRef, const char16_t* mobile, const char16_t* content) {
  using namespace tavrel;
  return Call(reply, address, "Send", Resend::kNever, CallMode(),
              [&] { return SendBody(accountNo, accountRef, mobile, content); });
}

int32_t GetStatus(char16_t** reply, const char16_t* address, int32_t accountNo,
                  const char16_t* accountRef, const char16_t* msgRef) {
  using namespace tavrel;
  return Call(reply, address, "GetStatus", Resend::kAllowed, CallMode(),
              [&] { return StatusBody(accountNo, accountRef, msgRef); });
}

int32_t GetInfoEx(char16_t** reply, const TavrelCallOptions* options, TavrelCallResult* result,
                  const char16_t* address, const char16_t* user, const char16_t* pwdDigest) {
  using namespace tavrel;
  return Call(reply, address, "GetInfo", Resend::kAllowed, Extended(options, result),
              [&] { return InfoBody(user, pwdDigest); });
}

int32_t SendEx(char16_t** reply, const TavrelCallOptions* options, TavrelCallResult* result,
               const char16_t* address, int32_t accountNo, const char16_t* accountRef,
               const char16_t* mobile, const char16_t* content) {
  using namespace tavrel;
  return Call(reply, address, "Send", Resend::kNever, Extended(options, result),
              [&] { return SendBody(accountNo, accountRef, mobile, content); });
}

int32_t GetStatusEx(char16_t** reply, const TavrelCallOptions* options, TavrelCallResult* result,
                    const char16_t* address, int32_t accountNo, const char16_t* accountRef,
                    const char16_t* msgRef) {
  using namespace tavrel;
  return Call(reply, address, "GetStatus", Resend::kAllowed, Extended(options, result),
              [&] { return StatusBody(accountNo, accountRef, msgRef); });
}

void TavrelFreeString(char16_t* text) { delete[] text; }

}  // extern "C"
