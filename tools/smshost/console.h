// What smshost shows on its terminal: display entries in colour, and a status line.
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

 private:
  FILE* out_;
  bool tty_;
  bool status_shown_ = false;
  std::string last_status_;
};

}  // namespace sptavrel::host
