#include "tools/smshost/console.h"

#include <unistd.h>

#include "src/common/log_text.h"

namespace sptavrel::host {
namespace {

constexpr uint32_t kErrorColour = 255;

// "[yyyy-mm-dd hh:mm:ss] text" -> "text".
std::string WithoutStamp(const std::string& line) {
  size_t end = line.rfind("] ", 22);
  return line.size() > 22 && line[0] == '[' && end == 20 ? line.substr(22) : line;
}

}  // namespace

Console::Console(FILE* out) : out_(out), tty_(isatty(fileno(out)) == 1) {}

void Console::Show(const std::vector<std::unique_ptr<TLogContent>>& entries) {
  if (entries.empty()) return;
  if (tty_ && status_shown_) std::fputs("\r\033[K", out_);
  for (const auto& e : entries) {
    // The library's writers queue safe texts already; an entry from any other writer must not
    // reach the terminal with a line break or an escape sequence either.
    const std::string text = SafeLogText(e->Text);
    if (e->Color == kErrorColour) last_error_ = WithoutStamp(text);
    if (tty_) {
      const char* colour = e->Color == 255 ? "\033[31m" : e->Color == 32768 ? "\033[32m" : "";
      std::fprintf(out_, "%s%s\033[0m\n", colour, text.c_str());
    } else {
      std::fprintf(out_, "%s\n", text.c_str());
    }
  }
  if (tty_ && status_shown_) std::fputs(last_status_.c_str(), out_);
  std::fflush(out_);
}

void Console::Status(const std::string& line) {
  if (tty_) {
    std::fprintf(out_, "\r\033[K%s", line.c_str());
    status_shown_ = true;
  } else if (line != last_status_) {
    std::fprintf(out_, "%s\n", line.c_str());
  }
  last_status_ = line;
  std::fflush(out_);
}

void Console::EndStatus() {
  if (tty_ && status_shown_) std::fputs("\n", out_);
  status_shown_ = false;
  std::fflush(out_);
}

}  // namespace sptavrel::host
