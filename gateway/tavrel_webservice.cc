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

// One operation: the request is built inside the guard, so nothing escapes the C boundary.
template <class BuildBody>
int32_t Call(char16_t** reply, const TavrelCallOptions* options, TavrelCallResult* result,
             const char16_t* address, const char* operation, BuildBody build_body) noexcept {
  if (result != nullptr) *result = TavrelCallResult{0, -1, 1};
  if (reply == nullptr) return kInternal;
  int32_t code = kOk;
  std::string text;
  Timeouts timeouts;
  if (options != nullptr) timeouts = {options->ConnectTimeoutMs, options->TimeoutMs};
  try {
    text = PostForm(OperationUrl(Utf8(address), operation), build_body(), timeouts);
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
  return Deliver(reply, code, text);
}

}  // namespace
}  // namespace tavrel

extern "C" {

int32_t GetInfoEx(char16_t** reply, const TavrelCallOptions* options, TavrelCallResult* result,
                  const char16_t* address, const char16_t* user, const char16_t* pwdDigest) {
  using namespace tavrel;
  return Call(reply, options, result, address, "GetInfo", [&] {
    return EncodeForm({{"user", Utf8(user)}, {"pwd", Utf8(pwdDigest)}});
  });
}

int32_t SendEx(char16_t** reply, const TavrelCallOptions* options, TavrelCallResult* result,
               const char16_t* address, int32_t accountNo, const char16_t* accountRef,
               const char16_t* mobile, const char16_t* content) {
  using namespace tavrel;
  return Call(reply, options, result, address, "Send", [&] {
    std::string no = std::to_string(accountNo), ref = Utf8(accountRef), to = Utf8(mobile),
                text = Utf8(content);
    return EncodeForm({{"accountno", no}, {"accountref", ref}, {"mobile", to}, {"content", text}});
  });
}

int32_t GetStatusEx(char16_t** reply, const TavrelCallOptions* options, TavrelCallResult* result,
                    const char16_t* address, int32_t accountNo, const char16_t* accountRef,
                    const char16_t* msgRef) {
  using namespace tavrel;
  return Call(reply, options, result, address, "GetStatus", [&] {
    std::string no = std::to_string(accountNo), ref = Utf8(accountRef), msg = Utf8(msgRef);
    return EncodeForm({{"accountno", no}, {"accountref", ref}, {"msgref", msg}});
  });
}

int32_t GetInfo(char16_t** reply, const char16_t* address, const char16_t* user,
                const char16_t* pwdDigest) {
  return GetInfoEx(reply, nullptr, nullptr, address, user, pwdDigest);
}

int32_t Send(char16_t** reply, const char16_t* address, int32_t accountNo,
             const char16_t* accountRef, const char16_t* mobile, const char16_t* content) {
  return SendEx(reply, nullptr, nullptr, address, accountNo, accountRef, mobile, content);
}

int32_t GetStatus(char16_t** reply, const char16_t* address, int32_t accountNo,
                  const char16_t* accountRef, const char16_t* msgRef) {
  return GetStatusEx(reply, nullptr, nullptr, address, accountNo, accountRef, msgRef);
}

void TavrelFreeString(char16_t* text) { delete[] text; }

}  // extern "C"
