// What smshost shows on its terminal: display entries in colour, and a status line. An entry's
// text is shown made safe (SafeLogText), so nothing but smshost's own colours and line control
// ever reaches the terminal as an escape sequence.
#pragma once

#include <sptavrel/host.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace sptavrel::host {

// Where the output goes decides its form: colours and a status line redrawn in place on a
// terminal; plain lines elsewhere; under systemd's journal (JOURNAL_STREAM names this very
// stream) each line carries its priority as "<3>", "<6>" or "<7>" and no stamp of its own, since
// the journal stamps it, and the status line is left out.
enum class OutputMode { Terminal, Plain, Journal };
OutputMode DetectOutputMode(FILE* out);

class Console {
 public:
  explicit Console(FILE* out);  // the mode as DetectOutputMode finds it
  Console(FILE* out, OutputMode mode);
  void Show(const std::vector<std::unique_ptr<TLogContent>>& entries);
  // On a terminal the line is redrawn in place; elsewhere printed when it changed, at most every
  // 30 s, so that a file does not fill with it; not at all under the journal.
  void Status(const std::string& line);
  void EndStatus();
  // One line of smshost's own, at information priority.
  void Say(const std::string& line);
  // The text of the last error entry shown, without its stamp ("" before the first).
  const std::string& LastError() const { return last_error_; }
  OutputMode Mode() const { return mode_; }

 private:
  void ShowJournal(const std::string& text, uint32_t colour);
  FILE* out_;
  OutputMode mode_;
  bool tty_;
  bool status_shown_ = false;
  std::string last_status_;
  std::chrono::steady_clock::time_point last_plain_status_{};
  std::string last_error_;
};

}  // namespace sptavrel::host
