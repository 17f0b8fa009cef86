/*
 * Writes log entries and a status line to one stream, in a form chosen for a terminal, the systemd
 * journal or plain output. On a terminal the status is the unfinished last line, so Show and Say
 * erase it, print, and draw it again from last_status_ while status_shown_ is set.
 */
#include "tools/smshost/console.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "src/common/log_text.h"

namespace sptavrel::host {
namespace {

constexpr uint32_t kErrorColour = 255;
constexpr uint32_t kInfoColour = 32768;

// "[yyyy-mm-dd hh:mm:ss] text" -> "text".
std::string WithoutStamp(const std::string& line) {
  // The stamp and its space take 22 characters, with "] " at index 20. Only these positions are
  // checked, not the digits, and a stamp with no text after it stays.
  size_t end = line.rfind("] ", 22);
  return line.size() > 22 && line[0] == '[' && end == 20 ? line.substr(22) : line;
}

// JOURNAL_STREAM is "DEVICE:INODE" of the stream systemd connected to the journal; a stream
// redirected elsewhere by the service itself is not the journal even with the variable set.
bool IsJournalStream(FILE* out) {
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat st {};
  if (stream == nullptr || *stream == '\0' || fstat(fileno(out), &st) != 0) return false;
  unsigned long long dev = 0, ino = 0;
  if (std::sscanf(stream, "%llu:%llu", &dev, &ino) != 2) return false;
  return dev == static_cast<unsigned long long>(st.st_dev) &&
         ino == static_cast<unsigned long long>(st.st_ino);
}

}  // namespace

OutputMode DetectOutputMode(FILE* out) {
  // Comes first because a journal stream is no terminal and would otherwise count as Plain, losing
  // its priorities.
  if (IsJournalStream(out)) return OutputMode::Journal;
  return isatty(fileno(out)) == 1 ? OutputMode::Terminal : OutputMode::Plain;
}

Console::Console(FILE* out) : Console(out, DetectOutputMode(out)) {}

Console::Console(FILE* out, OutputMode mode)
    : out_(out), mode_(mode), tty_(mode == OutputMode::Terminal) {}

void Console::ShowJournal(const std::string& text, uint32_t colour) {
  // The journal reads these prefixes as syslog levels: 3 error, 6 info, 7 debug.
  const char* priority = colour == kErrorColour ? "<3>" : colour == kInfoColour ? "<6>" : "<7>";
  std::fprintf(out_, "%s%s\n", priority, WithoutStamp(text).c_str());
}

void Console::Show(const std::vector<std::unique_ptr<TLogContent>>& entries) {
  if (entries.empty()) return;
  if (tty_ && status_shown_) std::fputs("\r\033[K", out_);
  for (const auto& e : entries) {
    // The library's writers queue safe texts already; an entry from any other writer must not
    // reach the terminal with a line break or an escape sequence either.
    const std::string text = SafeLogText(e->Text);
    if (e->Color == kErrorColour) last_error_ = WithoutStamp(text);
    if (mode_ == OutputMode::Journal) {
      ShowJournal(text, e->Color);
    } else if (tty_) {
      // The literals repeat kErrorColour and kInfoColour and must change with them.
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
  if (mode_ == OutputMode::Journal) return;
  if (tty_) {
    std::fprintf(out_, "\r\033[K%s", line.c_str());
    status_shown_ = true;
  } else if (line != last_status_) {
    auto now = std::chrono::steady_clock::now();
    // Returns before last_status_ is updated, so a skipped line still counts as new: after A is
    // printed at 0 s, B is dropped at 10 s but printed at 31 s.
    if (now - last_plain_status_ < std::chrono::seconds(30)) return;
    last_plain_status_ = now;
    std::fprintf(out_, "%s\n", line.c_str());
  }
  last_status_ = line;
  std::fflush(out_);
}

// The newline keeps the final status on screen, and clearing the flag stops later output from
// erasing or redrawing it.
void Console::EndStatus() {
  if (tty_ && status_shown_) std::fputs("\n", out_);
  status_shown_ = false;
  std::fflush(out_);
}

void Console::Say(const std::string& line) {
  if (tty_ && status_shown_) std::fputs("\r\033[K", out_);
  std::fprintf(out_, "%s%s\n", mode_ == OutputMode::Journal ? "<6>" : "", line.c_str());
  if (tty_ && status_shown_) std::fputs(last_status_.c_str(), out_);
  std::fflush(out_);
}

}  // namespace sptavrel::host
