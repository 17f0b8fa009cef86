// The library's writers into the host's service log. They never raise to their caller.
//
// A message is written made safe (SafeLogText of log_text.h): whatever it holds, it becomes one
// line of visible characters, stamp included at most kMaxLogLineBytes, and the display entry
// holds the same text as the file line. Callers pass texts from outside as they are.
//
// Locks: LogError/LogInfo hold DisplayQueue.Lock and then FileLock; LogDetail holds FileLock
// only. The day check, Roll and WriteLine run under FileLock, so one change of day leads to
// exactly one roll-over under any number of writing threads. The host's own writers (host/)
// take the locks in the same order.
#pragma once

#include <sptavrel/host.h>

#include <string_view>

#include "platform/env/env.h"

namespace sptavrel {

inline constexpr uint32_t kColorError = 255;
inline constexpr uint32_t kColorInfo = 32768;

void LogError(TServiceLog* log, std::string_view text, Env& env = DefaultEnv());
void LogInfo(TServiceLog* log, std::string_view text, Env& env = DefaultEnv());
void LogDetail(TServiceLog* log, std::string_view text, Env& env = DefaultEnv());

// printf-style message building for the workers' log lines (UTF-8 formats).
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace sptavrel
