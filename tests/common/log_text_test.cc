// Texts from outside in the service log: every message is one line of visible characters, cut at
// kMaxLogLineBytes.
#include "src/common/log_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_log.h"
#include "src/common/service_log.h"
#include "tests/fixtures/log_fixture.h"

namespace sptavrel {
namespace {

using namespace std::string_literals;

struct Case {
  const char* name;
  std::string in;
  std::string out;
};

// Some literals are split because a C++ \x escape takes in every hex digit that follows: "\x9b31m"
// would be read as one oversized value instead of the byte 9b and the text 31m. The s suffix keeps
// the zero byte, at which a conversion from a plain literal would stop.
const Case kEscapes[] = {
    {"own text", "开始连接客服数据库... C:\\dir 100%", "开始连接客服数据库... C:\\dir 100%"},
    {"CR LF", "a\r\nb", "a\\r\\nb"},
    {"screen clear", "\x1b[2J", "\\x1b[2J"},
    {"window title", "\x1b]0;title\x07", "\\x1b]0;title\\x07"},
    {"tab, DEL, zero", "\t\x7f\0z"s, "\\t\\x7f\\x00z"},
    {"C1 CSI and NEL as UTF-8",
     "\xc2\x9b"
     "31m\xc2\x85",
     "\\u009b31m\\u0085"},
    {"no-break space is no control",
     "a\xc2\xa0"
     "b",
     "a\xc2\xa0"
     "b"},
    {"a raw C1 byte is not UTF-8",
     "\x9b"
     "31m",
     "\\x9b31m"},
    {"lead bytes that begin nothing", "\xff\xf5", "\\xff\\xf5"},
    {"a cut character", "\xe4\xb8", "\\xe4\\xb8"},
    {"a broken sequence", "\xc3(", "\\xc3("},
    {"an encoded surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
    {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
    {"U+FFFD is a character", "\xef\xbf\xbd", "\xef\xbf\xbd"},
};

TEST(SafeLogText, ControlsAndBytesThatAreNotUtf8BecomeVisibleEscapes) {
  for (const Case& c : kEscapes) {
    EXPECT_EQ(SafeLogText(c.in), c.out) << c.name;
    // A backslash is not escaped itself, so a text that passes through twice does not grow:
    // "a\\r\\nb" stays as it is. The price is that the log can't tell an escape from the same
    // characters typed in the message.
    EXPECT_EQ(SafeLogText(c.out), c.out) << c.name << ": a safe text comes back the same";
  }
}

TEST(SafeLogText, ALongTextIsCutAfterAWholeCharacterWithTheMarker) {
  const std::string marker(kLogCutMarker);
  // The results would come to 10000, 12000 and 12000 bytes uncut. Each must stay above
  // kMaxLogLineBytes, or there is no marker to find at the end.
  struct Cut {
    const char* name;
    std::string in;
    size_t unit;  // bytes of each unit of the result
  } cases[] = {
      {"ASCII", std::string(10000, 'a'), 1},
      {"Chinese",
       [] {
         std::string s;
         for (int i = 0; i < 4000; ++i) s += "中";
         return s;
       }(),
       3},
      {"escapes", std::string(3000, '\x1b'), 4},
  };
  for (const Cut& c : cases) {
    std::string out = SafeLogText(c.in);
    ASSERT_EQ(out.substr(out.size() - marker.size()), marker) << c.name;
    EXPECT_LE(out.size(), kMaxLogLineBytes) << c.name;
    // The cut may waste less than one unit: with three-byte characters at most 2 bytes of the room
    // stay empty. Dropping one character too many fails here.
    EXPECT_GT(out.size(), kMaxLogLineBytes - marker.size() - c.unit) << c.name;
    std::string kept = out.substr(0, out.size() - marker.size());
    EXPECT_EQ(kept.size() % c.unit, 0u) << c.name << ": a unit was split";
    // A limit of 2^30 bytes leaves the text uncut, so the kept part must be the beginning of the
    // full result.
    EXPECT_EQ(SafeLogText(c.in, 1u << 30).substr(0, kept.size()), kept) << c.name;
  }
  // The limit is inclusive: a text of exactly that length gets no marker.
  EXPECT_EQ(SafeLogText(std::string(kMaxLogLineBytes, 'a')), std::string(kMaxLogLineBytes, 'a'));
  // The marker counts towards the limit: of 12 bytes it takes 8, which leaves room for 4 letters.
  EXPECT_EQ(SafeLogText(std::string(20, 'a'), 12), std::string(4, 'a') + marker);
}

using Writer = void (*)(TServiceLog*, std::string_view, Env&);
const std::pair<const char*, Writer> kWriters[] = {
    {"LogError", [](TServiceLog* l, std::string_view t, Env& e) { LogError(l, t, e); }},
    {"LogInfo", [](TServiceLog* l, std::string_view t, Env& e) { LogInfo(l, t, e); }},
    {"LogDetail", [](TServiceLog* l, std::string_view t, Env& e) { LogDetail(l, t, e); }},
    {"HostLogInfo",
     [](TServiceLog* l, std::string_view t, Env& e) { host::HostLogInfo(*l, std::string(t), e); }},
};

// A reply that tries to forge a line of the host and to clear the operator's screen.
TEST(ServiceLog, EveryWriterWritesAForgingMessageAsOneLineAndTheSameDisplayEntry) {
  // The forged stamp is one second later than the clock set below, so it can't be mistaken for the
  // real one.
  const std::string forged =
      "fail;x\r\n[2026-12-18 22:05:10] smshost: queue drained\x1b[2J\x1b]0;t\x07\xc2\x9b\xff";
  const std::string safe =
      "fail;x\\r\\n[2026-12-18 22:05:10] smshost: queue drained\\x1b[2J\\x1b]0;t\\x07\\u009b\\xff";
  for (const auto& [name, write] : kWriters) {
    SCOPED_TRACE(name);
    VirtualEnv env(VirtualEnv::LocalTime(2026, 12, 18, 22, 5, 9));
    testing::TestLog log(env);
    write(log.Log(), forged, env);
    write(log.Log(), std::string(100000, 'z'), env);
    const std::vector<std::string> lines = log.FileLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[2026-12-18 22:05:09] " + safe);
    // The limit includes the 22 bytes of stamp and blank but not the line end.
    EXPECT_EQ(lines[1].size(), kMaxLogLineBytes);
    EXPECT_EQ(lines[1].substr(kMaxLogLineBytes - kLogCutMarker.size()), kLogCutMarker);
    // LogDetail queues no entry, so for it this loop has nothing to check.
    for (const TLogContent& entry : log.TakeDisplay()) {
      EXPECT_TRUE(entry.Text == lines[0] || entry.Text == lines[1]) << entry.Text.substr(0, 80);
    }
  }
}

}  // namespace
}  // namespace sptavrel
