// The whole host against a gateway that misbehaves on purpose (tavrel-gateway --hostile): a real
// smshost process, a real database. Whatever the gateway answers, smshost stays small, its log
// holds only whole stamped lines of visible characters, and every message is sent once and
// archived once.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "src/common/log_text.h"
#include "tests/fixtures/gateway_sim.h"
#include "tests/fixtures/log_fixture.h"
#include "tests/fixtures/pg_fixture.h"
#include "tests/smshost/smshost_fixture.h"

namespace sptavrel::testing {
namespace {

constexpr int kMessages = 6;
constexpr long kPeakCeilingKiB = 64 * 1024;

struct HostileCase {
  const char* mode;
  const char* timeout_ms;  // TAVREL_TIMEOUT_MS of smshost, or none
  std::string shown;       // what the log shows of the gateway's replies
};

const HostileCase kCases[] = {
    {"huge", nullptr, "reply larger than 65536 bytes"},
    {"trickle", "1500", "Timeout was reached"},
    {"fields", nullptr, "\\r\\n[1999-01-01 00:00:00] smshost: queue drained"},
    {"badutf8", nullptr, "\xef\xbf\xbd(\xef\xbf\xbd"},
    {"nul", nullptr,
     "\xef\xbf\xbd"
     "after the zero"},
};

bool HasStamp(const std::string& line) {
  static constexpr char kShape[] = "[dddd-dd-dd dd:dd:dd] ";
  if (line.size() < sizeof kShape - 1) return false;
  for (size_t i = 0; i + 1 < sizeof kShape; ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (kShape[i] == 'd' ? !digit : line[i] != kShape[i]) return false;
  }
  return true;
}

// "" when the log is whole stamped lines of visible characters within the longest line; else
// what is wrong with it.
std::string LogFault(const std::string& path) {
  const std::string log = ReadFile(path);
  if (log.size() < 2 || log.compare(log.size() - 2, 2, "\r\n") != 0) return "no whole last line";
  const std::vector<std::string> lines = ReadLines(path);
  for (const std::string& line : lines) {
    if (!HasStamp(line)) return "a line without its stamp: " + line;
    if (line.rfind("[1999-", 0) == 0) return "a forged line: " + line;
    if (line.size() > kMaxLogLineBytes) return "a line longer than 8 KiB";
    if (FirstUnsafeByte(line) != std::string::npos) return "a control byte in: " + line;
  }
  return "";
}

int64_t TotalOf(const std::string& stats, const std::string& key) {
  size_t at = stats.find("\"" + key + "\":", stats.find("\"totals\""));
  return at == std::string::npos ? -1 : std::atoll(stats.c_str() + at + key.size() + 3);
}

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.mode; }

class HostileGatewayTest : public SmshostTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileGatewayTest, HostStaysSmallLogsSafeLinesAndSendsAndArchivesEveryMessageOnce) {
  const HostileCase& c = GetParam();
  FreshDatabase db;
  SPTAVREL_NEED_DB(db);
  GatewaySim sim({"--account", "u1:p1:100000", "--status-delay-ms", "0", "--hostile", c.mode});
  WriteHome(db.ConnInfo(), Pipe(1, "Main", sim.Url(), true, true, "u1", "p1"));
  db.Exec(
      "INSERT INTO tsms_send (l_pipe, l_childpipe, c_mobile, c_content, l_carrier) "
      "SELECT 44, 1, '1380000' || g, 'hostile ' || g, 0 FROM generate_series(1001, " +
      std::to_string(1000 + kMessages) + ") g");
  EnvVars env;
  if (c.timeout_ms != nullptr) env.emplace_back("TAVREL_TIMEOUT_MS", c.timeout_ms);

  Process p(Cmd({"run", "--until-drained", "--timeout", "120"}), Out(), Err(), env);
  EXPECT_EQ(p.Wait(std::chrono::seconds(150)), 0) << ReadFile(Err()) << ReadFile(Out());

  std::printf("hostile %s: smshost peak VmHWM %ld KiB, ru_maxrss %ld KiB\n", c.mode, p.PeakKiB(),
              p.MaxRssKiB());
  EXPECT_GT(p.PeakKiB(), 0);
  EXPECT_LT(p.PeakKiB(), kPeakCeilingKiB);
  EXPECT_LT(p.MaxRssKiB(), kPeakCeilingKiB);
  EXPECT_EQ(LogFault(home_.Path() + "/log/SmsService.log"), "");
  const std::string log = LogText();
  EXPECT_NE(log.find(c.shown), std::string::npos) << log;
  EXPECT_EQ(FirstUnsafeByte(ReadFile(Out()), "\n"), std::string::npos) << ReadFile(Out());
  // Sent once: one Send per message, no two with the same mobile and text; every one answered.
  const std::string stats = sim.Stats();
  EXPECT_EQ(TotalOf(stats, "sendCalls"), kMessages) << stats;
  EXPECT_EQ(TotalOf(stats, "distinctSendPairs"), kMessages) << stats;
  EXPECT_EQ(TotalOf(stats, "segments") + TotalOf(stats, "rejected"), kMessages) << stats;
  // Archived once, and nothing left waiting.
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM tsms_send"), "0");
  EXPECT_EQ(db.Scalar("SELECT count(*) || '/' || count(DISTINCT l_serialno) FROM tsms_sent"),
            std::to_string(kMessages) + "/" + std::to_string(kMessages));
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM tsms_sent WHERE c_sprptcode = '-99999-'"), "0");
}

INSTANTIATE_TEST_SUITE_P(Modes, HostileGatewayTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                           return std::string(info.param.mode);
                         });

}  // namespace
}  // namespace sptavrel::testing
