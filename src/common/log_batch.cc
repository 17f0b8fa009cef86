#include "src/common/log_batch.h"

#include <mutex>

#include "src/common/log_file.h"
#include "src/common/log_text.h"

namespace sptavrel {
namespace {

// The batch of this thread that keeps lines, if any: the thread's other writers write them first.
thread_local LogBatch* kept_here = nullptr;

// What is left of a line for its message once the stamp is in (every stamp has one length).
size_t MessageBudget() {
  static const size_t budget = kMaxLogLineBytes - FormatLogStamp(TimePoint{}).size();
  return budget;
}

}  // namespace

LogBatch::~LogBatch() { Write(); }

void LogBatch::Detail(std::string_view text) noexcept {
  if (log_ == nullptr) return;
  try {
    if (kept_here != this) {
      WriteKeptLines();
      kept_here = this;
    }
    if (lines_.empty()) first_kept_ = env_.SteadyNow();
    lines_.push_back(SafeLogText(text, MessageBudget()));
  } catch (...) {
    // A writer never raises to its caller; the line is lost.
  }
  if (lines_.size() >= kMaxLines) Write();
}

void LogBatch::Write() noexcept {
  if (kept_here == this) kept_here = nullptr;
  if (lines_.empty()) return;
  std::vector<std::string> lines;
  lines.swap(lines_);
  try {
    PendingEntries pending;
    {
      std::lock_guard<std::mutex> file_lock(log_->FileLock);
      const TimePoint now = env_.Now();
      CheckDay(log_->LogFile, now, pending);
      const std::string stamp = FormatLogStamp(now);
      for (std::string& line : lines) line.insert(0, stamp);
      WriteLines(log_->LogFile, lines, now, pending);
    }
    // Queued after FileLock is released, in the order of service_log.h.
    if (!pending.empty()) {
      std::lock_guard<std::mutex> queue_lock(log_->DisplayQueue.Lock);
      QueueEntries(log_->DisplayQueue, pending);
    }
  } catch (...) {
    // A writer never raises to its caller; the lines are lost.
  }
}

void LogBatch::WriteIfKeptFor(Millis span) noexcept {
  if (!lines_.empty() && env_.SteadyNow() - first_kept_ >= span) Write();
}

void WriteKeptLines() noexcept {
  if (kept_here != nullptr) kept_here->Write();
}

}  // namespace sptavrel
