#include "host/host_log.h"

#include <mutex>

#include "src/common/log_file.h"
#include "src/common/service_log.h"

namespace sptavrel::host {
namespace {

// File names are formed as folder + "/SmsService...", so the folder keeps no trailing slash.
std::string WithoutTrailingSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

void OpenHostLog(TServiceLog& log, const LogOptions& options, Env& env) {
  try {
    // Queue lock before FileLock, as every writer takes them.
    std::lock_guard<std::mutex> queue_lock(log.DisplayQueue.Lock);
    std::lock_guard<std::mutex> file_lock(log.FileLock);
    TLogFile& file = log.LogFile;
    CloseLogFile(file);
    TimePoint now = env.Now();
    file.Folder = WithoutTrailingSlash(options.Folder);
    file.Daily = options.Daily;
    file.FixedName = options.FixedName;
    file.MaxLines = options.MaxLines;
    file.LineCount = 0;
    file.OpenFailed = false;
    file.CurrentDay = FormatDayCompact(now);
    PendingEntries pending;
    OpenLogFile(file, now, pending);
    QueueEntries(log.DisplayQueue, pending);
  } catch (...) {
    // Out of memory while opening: the log stays without a file, as after a failed open.
  }
}

void ReopenHostLog(TServiceLog& log, Env& env) {
  try {
    std::lock_guard<std::mutex> queue_lock(log.DisplayQueue.Lock);
    std::lock_guard<std::mutex> file_lock(log.FileLock);
    CloseLogFile(log.LogFile);
    log.LogFile.OpenFailed = false;
    PendingEntries pending;
    OpenLogFile(log.LogFile, env.Now(), pending);
    QueueEntries(log.DisplayQueue, pending);
  } catch (...) {
    // As in OpenHostLog: the log stays without a file.
  }
}

void CloseHostLog(TServiceLog& log) {
  std::lock_guard<std::mutex> file_lock(log.FileLock);
  CloseLogFile(log.LogFile);
}

void HostLogInfo(TServiceLog& log, const std::string& text, Env& env) { LogInfo(&log, text, env); }

std::vector<std::unique_ptr<TLogContent>> DrainDisplayQueue(TServiceLog& log) {
  std::vector<std::unique_ptr<TLogContent>> out;
  std::lock_guard<std::mutex> queue_lock(log.DisplayQueue.Lock);
  out.reserve(log.DisplayQueue.Items.size());
  for (auto& entry : log.DisplayQueue.Items) out.push_back(std::move(entry));
  log.DisplayQueue.Items.clear();
  return out;
}

void FreeDisplayQueue(TServiceLog& log) {
  std::lock_guard<std::mutex> queue_lock(log.DisplayQueue.Lock);
  log.DisplayQueue.Items.clear();
}

}  // namespace sptavrel::host
