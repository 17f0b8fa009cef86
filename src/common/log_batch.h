// Detail lines that a worker keeps for a moment and writes together, with one write, instead of a
// write per line: the lines of the gateway's replies during an archive window, written when the
// window is committed (at most its span after the first of them, or after the one gateway call
// under way then), and the status worker's lines of the statuses it is told, written with the
// statuses' batch or once the first of them has waited a moment.
//
// The file stays in order: any other line the same thread writes (LogError, LogInfo, LogDetail)
// writes the kept lines first, and kept lines are stamped when they are written, under the file's
// lock, as every line is, so stamps never go backwards in the file and the day's roll-over comes
// before them when it is due. They go to the file only (as LogDetail's), made safe as it makes
// them.
//
// Belongs to one thread. REQUIRES: destroyed on that thread, or once it has ended.
#pragma once

#include <sptavrel/host.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/env/env.h"

namespace sptavrel {

class LogBatch {
 public:
  static constexpr size_t kMaxLines = 64;  // written at once when it holds this many

  LogBatch(TServiceLog* log, Env& env) : log_(log), env_(env) {}
  ~LogBatch();  // writes what it keeps
  LogBatch(const LogBatch&) = delete;
  LogBatch& operator=(const LogBatch&) = delete;

  // Keeps a detail line. Never throws.
  void Detail(std::string_view text) noexcept;
  // Writes the kept lines, if any, with one write. Never throws.
  void Write() noexcept;
  // Writes the kept lines once the first of them has been kept `span` or longer. Never throws.
  void WriteIfKeptFor(Millis span) noexcept;
  size_t Kept() const { return lines_.size(); }

 private:
  TServiceLog* const log_;
  Env& env_;
  std::vector<std::string> lines_;  // made safe, without their stamps
  SteadyPoint first_kept_{};        // when the first of lines_ was kept
};

// Writes the lines a batch of the calling thread keeps. Never throws.
void WriteKeptLines() noexcept;

}  // namespace sptavrel
