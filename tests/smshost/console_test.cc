// What smshost shows on a terminal: entries made safe, so that only its own colours and line
// control reach the terminal as escape sequences.
#include "tools/smshost/console.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "src/common/service_log.h"
#include "tests/fixtures/log_fixture.h"

namespace sptavrel::host {
namespace {

// An entry that tries to set the window title, forge a line and start a C1 sequence.
const char kHostile[] =
    "[2026-12-18 22:05:09] \x1b]0;owned\x07 fail\r\n[1999-01-01] forged\xc2\x9b"
    "2J";
const char kShown[] =
    "[2026-12-18 22:05:09] \\x1b]0;owned\\x07 fail\\r\\n[1999-01-01] forged\\u009b2J";

std::vector<std::unique_ptr<TLogContent>> Entries() {
  std::vector<std::unique_ptr<TLogContent>> entries;
  for (uint32_t colour : {kColorError, kColorInfo}) {
    auto e = std::make_unique<TLogContent>();
    e->Color = colour;
    e->Text = kHostile;
    entries.push_back(std::move(e));
  }
  return entries;
}

// What the console writes to `out` for a status line, the hostile entries and the end.
void Show(FILE* out, std::string* last_error) {
  Console console(out);
  console.Status("sent 1 segments");
  console.Show(Entries());
  console.EndStatus();
  *last_error = console.LastError();
}

std::string Without(std::string s, const std::string& part) {
  for (size_t at; (at = s.find(part)) != std::string::npos;) s.erase(at, part.size());
  return s;
}

TEST(Console, OnATerminalOnlyItsOwnColoursAndLineControlAreEscapes) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);  // the bytes as written, without the terminal's own line-end mapping
  tcsetattr(slave, TCSANOW, &raw);
  FILE* out = fdopen(slave, "w");
  ASSERT_NE(out, nullptr);
  std::string last_error;
  Show(out, &last_error);
  std::fclose(out);
  std::string seen;
  char buf[4096];
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) seen.append(buf, n);
  close(master);

  EXPECT_NE(seen.find(std::string("\033[31m") + kShown + "\033[0m\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find(std::string("\033[32m") + kShown + "\033[0m\n"), std::string::npos) << seen;
  std::string rest = seen;
  for (const char* own : {"\033[31m", "\033[32m", "\033[0m", "\r\033[K"}) rest = Without(rest, own);
  EXPECT_EQ(testing::FirstUnsafeByte(rest, "\n"), std::string::npos) << rest;
  EXPECT_EQ(last_error, std::string(kShown).substr(22));
}

TEST(Console, AwayFromATerminalEachEntryIsOnePlainLine) {
  testing::ScratchDir dir;
  FILE* out = std::fopen(dir.File("out.txt").c_str(), "w");
  ASSERT_NE(out, nullptr);
  std::string last_error;
  Show(out, &last_error);
  std::fclose(out);
  EXPECT_EQ(testing::ReadFile(dir.File("out.txt")),
            std::string("sent 1 segments\n") + kShown + "\n" + kShown + "\n");
}

}  // namespace
}  // namespace sptavrel::host
