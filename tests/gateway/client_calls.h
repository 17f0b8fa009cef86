// The gateway client's three calls with UTF-8 texts, the way a caller holds its reply variable.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "gateway/tavrel_webservice.h"
#include "platform/text/text.h"

namespace sptavrel::testing {

// Owns the reply variable the way a caller does: one variable reused across calls.
struct Reply {
  char16_t* text = nullptr;
  ~Reply() { TavrelFreeString(text); }
  std::string Utf8() const { return text == nullptr ? "<null>" : text::Utf16ToUtf8(text); }
};

struct Answer {
  int32_t rc;
  std::string text;
};

inline Answer CallGetInfo(Reply& r, const std::string& url, const std::string& user,
                          const std::string& pwd) {
  int32_t rc = GetInfo(&r.text, text::Utf8ToUtf16(url).c_str(), text::Utf8ToUtf16(user).c_str(),
                       text::Utf8ToUtf16(pwd).c_str());
  return {rc, r.Utf8()};
}

inline Answer CallSend(Reply& r, const std::string& url, int32_t no, const std::string& ref,
                       const std::string& mobile, const std::string& content) {
  int32_t rc = Send(&r.text, text::Utf8ToUtf16(url).c_str(), no, text::Utf8ToUtf16(ref).c_str(),
                    text::Utf8ToUtf16(mobile).c_str(), text::Utf8ToUtf16(content).c_str());
  return {rc, r.Utf8()};
}

inline Answer CallGetStatus(Reply& r, const std::string& url, int32_t no, const std::string& ref,
                            const std::string& msg) {
  int32_t rc = GetStatus(&r.text, text::Utf8ToUtf16(url).c_str(), no,
                         text::Utf8ToUtf16(ref).c_str(), text::Utf8ToUtf16(msg).c_str());
  return {rc, r.Utf8()};
}

// An Ex call's result code, reply text and what it told of the call.
struct ExAnswer {
  int32_t rc;
  std::string text;
  TavrelCallResult result;
};

// Each Ex call with a result that it must overwrite: a field left as it was shows as 99.
inline TavrelCallResult Unset() { return TavrelCallResult{99, 99, 99}; }

inline ExAnswer CallGetInfoEx(Reply& r, const std::string& url,
                              const TavrelCallOptions* options = nullptr) {
  TavrelCallResult result = Unset();
  int32_t rc = GetInfoEx(&r.text, options, &result, text::Utf8ToUtf16(url).c_str(), u"u", u"p");
  return {rc, r.Utf8(), result};
}

inline ExAnswer CallSendEx(Reply& r, const std::string& url,
                           const TavrelCallOptions* options = nullptr,
                           const std::string& mobile = "13800138000") {
  TavrelCallResult result = Unset();
  int32_t rc = SendEx(&r.text, options, &result, text::Utf8ToUtf16(url).c_str(), 1, u"REF1",
                      text::Utf8ToUtf16(mobile).c_str(), u"x");
  return {rc, r.Utf8(), result};
}

inline ExAnswer CallGetStatusEx(Reply& r, const std::string& url,
                                const TavrelCallOptions* options = nullptr) {
  TavrelCallResult result = Unset();
  int32_t rc =
      GetStatusEx(&r.text, options, &result, text::Utf8ToUtf16(url).c_str(), 1, u"REF1", u"M");
  return {rc, r.Utf8(), result};
}

// What an Ex call should tell: its result code, HttpStatus, RetryAfterSeconds and RequestSent.
struct Told {
  int32_t rc, http, retry_after, sent;
};

inline void ExpectTold(const ExAnswer& a, const Told& want, const std::string& name) {
  EXPECT_EQ(a.rc, want.rc) << name << ": " << a.text;
  EXPECT_EQ(a.result.HttpStatus, want.http) << name;
  EXPECT_EQ(a.result.RetryAfterSeconds, want.retry_after) << name;
  EXPECT_EQ(a.result.RequestSent, want.sent) << name;
}

// The text after the second ';' of a Send reply.
inline std::string ReferenceOf(const std::string& send_reply) {
  return send_reply.substr(send_reply.find(';', send_reply.find(';') + 1) + 1);
}

// Sets an environment variable for a scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
      had_ = true;
    }
    value != nullptr ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { had_ ? setenv(name_, old_.c_str(), 1) : unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

}  // namespace sptavrel::testing
