// C interface of libTavrelWebservice.so, the gateway client. Functions never throw.
// Texts are zero-terminated UTF-16. *reply may hold an earlier reply, which the call frees; the
// call returns 0 with the reply, or non-zero with the error's text in *reply. Free the reply with
// TavrelFreeString.
//
// Results: 0 the gateway's reply; 1 the address cannot be used; 2 (plain calls only) no
// connection or no reply; 3 an HTTP status other than 200; 4 an internal failure; 5 a reply past
// TAVREL_MAX_REPLY_BYTES; 6 (Ex calls only) nothing of the request reached the service (refused,
// name not resolved, TLS handshake failed, connect time-out, no socket or descriptor on this
// host); 7 (Ex calls only) the request was written, wholly or in part, and no reply came.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TAVREL_WS_API __attribute__((visibility("default")))

// What a non-zero result says of a failed call.
#define TAVREL_BAD_ADDRESS 1      // the service address cannot be used
#define TAVREL_TRANSPORT 2        // the plain calls' one code for 6 and 7
#define TAVREL_HTTP_STATUS 3      // an answer with a status other than 200 (HttpStatus tells it)
#define TAVREL_INTERNAL 4         // out of memory or a failure inside the library
#define TAVREL_REPLY_TOO_LARGE 5  // the answer's body passed its size limit
#define TAVREL_NOT_CONNECTED 6    // nothing of the request reached the service
#define TAVREL_NO_REPLY 7         // the request was written and no answer came

TAVREL_WS_API int32_t GetInfo(char16_t** reply, const char16_t* address, const char16_t* user,
                              const char16_t* pwdDigest);
TAVREL_WS_API int32_t Send(char16_t** reply, const char16_t* address, int32_t accountNo,
                           const char16_t* accountRef, const char16_t* mobile,
                           const char16_t* content);
TAVREL_WS_API int32_t GetStatus(char16_t** reply, const char16_t* address, int32_t accountNo,
                                const char16_t* accountRef, const char16_t* msgRef);
TAVREL_WS_API void TavrelFreeString(char16_t* text);

// The same three calls, telling what became of a call that failed.
typedef struct TavrelCallOptions {
  int32_t ConnectTimeoutMs;  // <= 0: TAVREL_CONNECT_TIMEOUT_MS, else 10000
  int32_t TimeoutMs;         // <= 0: TAVREL_TIMEOUT_MS, else 30000 (bounds the whole call)
} TavrelCallOptions;
typedef struct TavrelCallResult {
  int32_t HttpStatus;         // the answer's status; 0: no HTTP answer came
  int32_t RetryAfterSeconds;  // from Retry-After (seconds or HTTP-date, never negative); -1: none
  int32_t RequestSent;        // 1: the request (or part of it) left this host, so the service may
                              //    have acted on it; 0: nothing of it reached the service
} TavrelCallResult;
// options may be null (defaults as above); result may be null. Same reply rules as the plain calls.
// A Send is never written twice: where libcurl would send it again on a fresh connection (a kept
// one closed after the write, with nothing answered), the call ends with 7 instead.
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
