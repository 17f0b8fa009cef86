/*
 * Draws a count as a bar on one terminal line: Update limits how often, Draw writes over the
 * previous bar, and Finish draws the last one whatever the time.
 */
#include "tools/smshost/progress_bar.h"

#include <unistd.h>

namespace sptavrel::host {

constexpr int kWidth = 30;

ProgressBar::ProgressBar(FILE* out, size_t total, std::string what)
    : out_(out), tty_(isatty(fileno(out)) == 1), total_(total), what_(std::move(what)) {}

void ProgressBar::Update(size_t done) {
  auto now = std::chrono::steady_clock::now();
  if (drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  Draw(done);
}

void ProgressBar::Draw(size_t done) {
  if (!tty_ || total_ == 0) return;
  // Rounds down: 50 of 200 gives 7 marks and 25%. `done` must not exceed total_, or the number of
  // dots goes below zero.
  int filled = static_cast<int>(done * kWidth / total_);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kWidth - filled), '.');
  std::fprintf(out_, "\r[%s] %3zu%% %zu/%zu %s", bar.c_str(), done * 100 / total_, done, total_,
               what_.c_str());
  std::fflush(out_);
  drawn_ = true;
}

void ProgressBar::Finish() {
  Draw(total_);
  if (drawn_) std::fputs("\n", out_);
  std::fflush(out_);
}

}  // namespace sptavrel::host
