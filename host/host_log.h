// The host's side of the service log, shared by smshost and the tests: opening the first file,
// the host's own writer under the same locks as the library's, and draining the display queue.
#pragma once

#include <sptavrel/host.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/env/env.h"

namespace sptavrel::host {

struct LogOptions {
  std::string Folder;
  bool Daily = true;
  bool FixedName = true;
  int32_t MaxLines = 100000;
};

// Sets the fields, CurrentDay to today, and opens the first file (creating the folder).
void OpenHostLog(TServiceLog& log, const LogOptions& options, Env& env = DefaultEnv());
// Closes the current file and opens it again by its name, keeping the line count and the day:
// after logrotate has moved the file away, the next lines go to a new one. Never throws.
void ReopenHostLog(TServiceLog& log, Env& env = DefaultEnv());
// Closes the file; the log object stays usable (lines are then lost).
void CloseHostLog(TServiceLog& log);
// The host's own line, with the same rules and locks as the library's LogInfo.
void HostLogInfo(TServiceLog& log, const std::string& text, Env& env = DefaultEnv());
// Takes every queued entry off the display queue; the caller owns them.
std::vector<std::unique_ptr<TLogContent>> DrainDisplayQueue(TServiceLog& log);
// Frees every queued entry.
void FreeDisplayQueue(TServiceLog& log);

}  // namespace sptavrel::host
