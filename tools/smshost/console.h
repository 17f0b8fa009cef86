// What smshost shows on its terminal: display entries in colour, and a status line. An entry's
// text is shown made safe (SafeLogText), so nothing but smshost's own colours and line control
// ever reaches the terminal as an escape sequence.
#pragma once

#include <sptavrel/host.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace sptavrel::host {

class Console {
 public:
  explicit Console(FILE* out);  // colours only when `out` is a terminal
  void Show(const std::vector<std::unique_ptr<TLogContent>>& entries);
  // On a terminal the line is redrawn in place; otherwise printed when it changed.
  void Status(const std::string& line);
  void EndStatus();
  // The text of the last error entry shown, without its stamp ("" before the first).
  const std::string& LastError() const { return last_error_; }

 private:
  FILE* out_;
  bool tty_;
  bool status_shown_ = false;
  std::string last_status_;
  std::string last_error_;
};

}  // namespace sptavrel::host
