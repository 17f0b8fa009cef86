// A progress bar on a terminal: redrawn in place, at most every tenth of a second. Draws nothing
// when the stream is not a terminal, so scripts and logs get only the final summary.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace sptavrel::host {

class ProgressBar {
 public:
  ProgressBar(FILE* out, size_t total, std::string what);
  void Update(size_t done);
  void Finish();  // the bar at 100% and a line end

 private:
  void Draw(size_t done);
  FILE* out_;
  bool tty_;
  size_t total_;
  std::string what_;
  std::chrono::steady_clock::time_point last_{};
  bool drawn_ = false;
};

}  // namespace sptavrel::host
