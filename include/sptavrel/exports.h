// The exports of libSPTavrel.so. C linkage; no export lets an error cross into the host.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
struct THostContext;
extern "C" {
#else
typedef struct THostContext THostContext;
#endif

#define SPTAVREL_API __attribute__((visibility("default")))

// Configuration queries.
SPTAVREL_API int32_t CheckTavrelUseSendThread(void);
SPTAVREL_API int32_t CheckTavrelUseStatusThread(void);
// Writes the pipe list and its zero byte; the host's buffer must hold them all.
SPTAVREL_API void GetTavrelPipe(char* buffer);
// Writes the list and its zero byte when they fit in `size` bytes, otherwise an empty text (when
// size >= 1). Returns the bytes that the whole list and its zero byte need.
SPTAVREL_API int32_t GetTavrelPipeEx(char* buffer, int32_t size);

// Send family.
SPTAVREL_API void StartTavrelSendThread(THostContext* host);
SPTAVREL_API uint8_t TavrelSendThreadIsStarting(void);
SPTAVREL_API void FreeTavrelSendThreadStartingThread(void);
SPTAVREL_API uint8_t TavrelSendThreadIsRunning(void);
SPTAVREL_API int32_t GetTavrelSendCount(void);
SPTAVREL_API void StopTavrelSendThread(void);
SPTAVREL_API void FreeTavrelSendThread(void);

// Status family.
SPTAVREL_API void StartTavrelStatusThread(THostContext* host);
SPTAVREL_API uint8_t TavrelStatusThreadIsStarting(void);
SPTAVREL_API void FreeTavrelStatusThread(void);
SPTAVREL_API void StopTavrelStatusThread(void);
SPTAVREL_API uint8_t TavrelStatusThreadIsRunning(void);

// Package version check and settings dialog.
SPTAVREL_API uint8_t CheckTavrelVersion(uintptr_t window, THostContext* host);
SPTAVREL_API void SPTavrelSet(uintptr_t window, THostContext* host);

#ifdef __cplusplus
}
#endif
