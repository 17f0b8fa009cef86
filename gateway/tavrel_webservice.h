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

#ifdef __cplusplus
}
#endif
