#include "src/common/service_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <mutex>
#include <string>

#include "platform/fs/trusted_file.h"
#include "src/common/log_batch.h"
#include "src/common/log_file.h"
#include "src/common/log_text.h"

namespace sptavrel {
namespace {

// The lines hold mobile numbers and message texts: the owner writes them, the owner's group
// (operators, log shippers) may read them, nobody else.
constexpr mode_t kFileMode = 0640;
constexpr mode_t kFolderMode = 0750;

std::string FixedPath(const TLogFile& file) { return file.Folder + "/SmsService.log"; }

std::string TimedPath(const TLogFile& file, TimePoint now) {
  return file.Folder + "/SmsService_" + FormatDayCompact(now) + FormatTimeCompact(now) + ".log";
}

// The name SmsService.log is moved to: the day that is ending in daily mode (CurrentDay is only
// updated after the roll), the moment of the roll otherwise.
std::string AsidePath(const TLogFile& file, TimePoint now) {
  if (file.Daily) return file.Folder + "/SmsService_" + file.CurrentDay + ".log";
  return TimedPath(file, now);
}

// One level only: a folder whose parent is missing is a configuration error that the operator
// must see, not something to paper over by creating a whole tree.
bool EnsureFolder(const std::string& folder) {
  struct stat st;
  if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (mkdir(folder.c_str(), kFolderMode) == 0) return true;
  return errno == EEXIST && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A plain rename() would replace an earlier file under the same name (a second roll within one
// millisecond, a restart on the same day) and lose its lines; the move must fail instead, as it
// does on the system this log layout comes from.
bool MoveAside(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without RENAME_NOREPLACE: link() refuses an existing target as well.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  unlink(from.c_str());
  return true;
}

void ReportOpenFailure(TLogFile& file, TimePoint now, PendingEntries& pending) {
  file.OpenFailed = true;
  file.Handle = -1;
  auto entry = std::make_unique<TLogContent>();
  entry->Color = kColorError;
  entry->Text = StampedLine(now, "打开日志文件" + file.Folder + "出错,无法记录日志");
  pending.push_back(std::move(entry));
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::unique_ptr<TLogContent> MakeEntry(uint32_t color, const std::string& text) {
  auto entry = std::make_unique<TLogContent>();
  entry->Color = color;
  entry->Text = text;
  return entry;
}

// The writer behind LogError and LogInfo (and the host's own writer). The queue's lock is held
// from queuing the entry until the line is written, as the host's writers expect; FileLock
// under it makes the day check, a roll-over and the write one unit with LogDetail's.
void QueueWriter(TServiceLog* log, std::string_view text, uint32_t color, Env& env) noexcept {
  if (log == nullptr) return;
  WriteKeptLines();  // the lines this thread kept come first
  try {
    std::lock_guard<std::mutex> queue_lock(log->DisplayQueue.Lock);
    std::lock_guard<std::mutex> file_lock(log->FileLock);
    // Read under the locks, so stamps never go backwards in the file and a line stamped with the
    // new day never lands in the previous day's file.
    TimePoint now = env.Now();
    PendingEntries pending;
    CheckDay(log->LogFile, now, pending);
    std::string line = StampedLine(now, text);
    pending.push_back(MakeEntry(color, line));
    QueueEntries(log->DisplayQueue, pending);
    WriteLine(log->LogFile, line, now, pending);
    QueueEntries(log->DisplayQueue, pending);
  } catch (...) {
    // A writer never raises to its caller; the line is lost.
  }
}

}  // namespace

// Whatever the message holds, it is one line of visible characters within kMaxLogLineBytes.
std::string StampedLine(TimePoint now, std::string_view text) {
  std::string line = FormatLogStamp(now);
  line += SafeLogText(text, kMaxLogLineBytes - line.size());
  return line;
}

// The log folder is the service user's, and root may write to it: a name planted there (a link to
// a file of root's, a hard link, a stranger's file) is refused, never appended to, and the entry
// after the usual one says which file and why.
void OpenLogFile(TLogFile& file, TimePoint now, PendingEntries& pending) {
  if (!EnsureFolder(file.Folder)) return ReportOpenFailure(file, now, pending);
  std::string path = file.FixedName ? FixedPath(file) : TimedPath(file, now);
  try {
    fs::OpenFolder(file.Folder, {}, "the log folder");
    file.Handle =
        fs::OpenOrCreate(path, O_WRONLY | O_APPEND, kFileMode, {}, "the log file").Release();
  } catch (const fs::TrustError& e) {
    ReportOpenFailure(file, now, pending);
    pending.push_back(MakeEntry(kColorError, StampedLine(now, e.what())));
  }
}

void CloseLogFile(TLogFile& file) {
  if (file.Handle >= 0) close(file.Handle);
  file.Handle = -1;
}

void Roll(TLogFile& file, TimePoint now, PendingEntries& pending) {
  CloseLogFile(file);
  file.LineCount = 0;
  // A failed move leaves SmsService.log where it is; it is then opened at its end and the new
  // lines follow the old ones.
  if (file.FixedName && EnsureFolder(file.Folder)) MoveAside(FixedPath(file), AsidePath(file, now));
  OpenLogFile(file, now, pending);
}

void CheckDay(TLogFile& file, TimePoint now, PendingEntries& pending) {
  if (!file.Daily) return;
  std::string today = FormatDayCompact(now);
  if (today == file.CurrentDay) return;
  Roll(file, now, pending);
  file.CurrentDay = std::move(today);
}

// On Windows an open log file keeps its folder from being deleted; here the folder (or the file)
// can go while the file is open, and every later line would go to a file nobody can see until
// the next roll-over. Such a file is opened anew, its folder made again.
void ReopenIfRemoved(TLogFile& file, TimePoint now, PendingEntries& pending) {
  struct stat st;
  if (file.Handle < 0 || fstat(file.Handle, &st) != 0 || st.st_nlink > 0) return;
  CloseLogFile(file);
  OpenLogFile(file, now, pending);
}

void WriteLine(TLogFile& file, std::string_view bytes, TimePoint now, PendingEntries& pending) {
  WriteLines(file, {std::string(bytes)}, now, pending);
}

void WriteLines(TLogFile& file, const std::vector<std::string>& lines, TimePoint now,
                PendingEntries& pending) {
  for (size_t at = 0; at < lines.size();) {
    if (!file.Daily && file.LineCount >= file.MaxLines) Roll(file, now, pending);
    ReopenIfRemoved(file, now, pending);
    // The lines this file takes before its limit (after a roll, one at least, as a line on its
    // own would go); all of them in daily mode.
    size_t take = lines.size() - at;
    if (!file.Daily)
      take = std::min(take, file.MaxLines > file.LineCount
                                ? static_cast<size_t>(file.MaxLines - file.LineCount)
                                : size_t{1});
    // One write, unbuffered: the file is current whenever an operator looks at it, and a reader
    // never meets a line without its end. Lines a failing write cut short are still ended.
    if (file.Handle >= 0) {
      std::string ended;
      for (size_t i = at; i < at + take; ++i) ended.append(lines[i]).append("\r\n");
      if (!WriteAll(file.Handle, ended.data(), ended.size())) WriteAll(file.Handle, "\r\n", 2);
    }
    // Counted also without a file, so that line-count mode tries to open again after MaxLines.
    for (size_t i = 0; i < take; ++i)
      if (file.LineCount < std::numeric_limits<int32_t>::max()) ++file.LineCount;
    at += take;
  }
}

void QueueEntries(TDisplayQueue& queue, PendingEntries& pending) {
  for (auto& entry : pending) {
    if (entry) queue.Items.push_back(std::move(entry));
  }
  pending.clear();
}

void LogError(TServiceLog* log, std::string_view text, Env& env) {
  QueueWriter(log, text, kColorError, env);
}

void LogInfo(TServiceLog* log, std::string_view text, Env& env) {
  QueueWriter(log, text, kColorInfo, env);
}

void LogDetail(TServiceLog* log, std::string_view text, Env& env) {
  if (log == nullptr) return;
  WriteKeptLines();
  try {
    PendingEntries pending;
    {
      std::lock_guard<std::mutex> file_lock(log->FileLock);
      TimePoint now = env.Now();
      CheckDay(log->LogFile, now, pending);
      WriteLine(log->LogFile, StampedLine(now, text), now, pending);
    }
    // Queued only after FileLock is released: taking the queue's lock under FileLock would
    // reverse the order of the queue writers and could deadlock with them.
    if (!pending.empty()) {
      std::lock_guard<std::mutex> queue_lock(log->DisplayQueue.Lock);
      QueueEntries(log->DisplayQueue, pending);
    }
  } catch (...) {
    // A writer never raises to its caller; the line is lost.
  }
}

}  // namespace sptavrel
