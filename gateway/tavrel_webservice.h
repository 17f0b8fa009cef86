// C interface of libTavrelWebservice.so, the gateway client. Functions never throw.
// Texts are zero-terminated UTF-16. *reply may hold an earlier reply, which the call frees; the
// call returns 0 with the reply, or non-zero with the error's text in *reply. Free the reply with
// TavrelFreeString.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TAVREL_WS_API __attribute__((visibility("default")))

TAVREL_WS_API int32_t GetInfo(char16_t** reply, const char16_t* address, const char16_t* user,
                              const char16_t* pwdDigest);
TAVREL_WS_API int32_t Send(char16_t** reply, const char16_t* address, int32_t accountNo,
                           const char16_t* accountRef, const char16_t* mobile,
                           const char16_t* content);
TAVREL_WS_API int32_t GetStatus(char16_t** reply, const char16_t* address, int32_t accountNo,
                                const char16_t* accountRef, const char16_t* msgRef);
TAVREL_WS_API void TavrelFreeString(char16_t* text);

// The same calls with the caller's time-outs, telling what became of a call that failed.
typedef struct TavrelCallOptions {
  int32_t ConnectTimeoutMs;  // <= 0: TAVREL_CONNECT_TIMEOUT_MS, else 10000
  int32_t TimeoutMs;         // <= 0: TAVREL_TIMEOUT_MS, else 30000 (bounds the whole call)
} TavrelCallOptions;
typedef struct TavrelCallResult {
  int32_t HttpStatus;         // the answer's status; 0: no HTTP answer came
  int32_t RetryAfterSeconds;  // from Retry-After; -1: none
  int32_t RequestSent;        // 1: the request (or part of it) left this host; 0: nothing did
} TavrelCallResult;
// options and result may be null. Same reply rules as the plain calls.
TAVREL_WS_API int32_t GetInfoEx(char16_t** reply, const TavrelCallOptions* options,
                                TavrelCallResult* result, const char16_t* address,
                                const char16_t* user, const char16_t* pwdDigest);
TAVREL_WS_API int32_t SendEx(char16_t** reply, const TavrelCallOptions* options,
                             TavrelCallResult* result, const char16_t* address, int32_t accountNo,
                             const char16_t* accountRef, const char16_t* mobile,
                             const char16_t* content);
TAVREL_WS_API int32_t GetStatusEx(char16_t** reply, const TavrelCallOptions* options,
                                  TavrelCallResult* result, const char16_t* address,
                                  int32_t accountNo, const char16_t* accountRef,
                                  const char16_t* msgRef);

#ifdef __cplusplus
}
#endif
