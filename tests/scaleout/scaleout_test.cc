// Three smshost processes on one database, serving the same pipes from three client addresses,
// share one queue: every message is submitted once and archived once, whoever took it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/e2e/child_process.h"
#include "bench/e2e/host_home.h"
#include "bench/e2e/message_load.h"
#include "src/content/content.h"
#include "tests/fixtures/gateway_sim.h"
#include "tests/fixtures/pg_fixture.h"
#include "tests/fixtures/scratch_dir.h"

namespace sptavrel::e2e {
namespace {

constexpr int64_t kMessages = 20000;
constexpr int32_t kPipes = 2;
constexpr int32_t kWorkersPerPipe = 2;
constexpr int kHosts = 3;
constexpr int kTimeoutSeconds = 420;

// A whole number that follows "key": in the simulator's JSON (its totals come last, so the last
// occurrence is the total); -1 when the key is missing.
int64_t JsonTotal(const std::string& json, const std::string& key) {
  size_t at = json.rfind("\"" + key + "\":");
  if (at == std::string::npos) return -1;
  return std::stoll(json.substr(at + key.size() + 3));
}

int64_t SegmentsOfQueue() {
  const TContentSettings content = BenchContentSettings();
  int64_t segments = 0;
  for (int64_t n = 1; n <= kMessages; ++n) {
    TSMSInfo info;
    segments += static_cast<int64_t>(SplitContent(content, MessageText(n), info).size());
  }
  return segments;
}

class ScaleOutTest : public ::testing::Test {
 protected:
  ScaleOutTest() : sim_(SimulatorArgs()) {}

  static std::vector<std::string> SimulatorArgs() {
    std::vector<std::string> args = GatewayAccountArgs(kPipes);
    args.insert(args.end(), {"--status-delay-ms", "0"});
    return args;
  }

  // Host h (from 1) at client address 10.0.0.h, archiving as user hostH.
  std::unique_ptr<ChildProcess> StartHost(int h) {
    HostPlan plan;
    plan.Home = scratch_.File("host" + std::to_string(h));
    plan.ConnInfo = fresh_.ConnInfo();
    plan.GatewayUrl = sim_.Url();
    plan.Pipes = kPipes;
    plan.WorkersPerPipe = kWorkersPerPipe;
    plan.LoginName = "host" + std::to_string(h);
    WriteHostHome(plan, BenchContentSettings());
    return std::make_unique<ChildProcess>(
        testing::BuiltProgram("smshost"),
        std::vector<std::string>{"--home", plan.Home, "run", "--until-drained", "--timeout",
                                 std::to_string(kTimeoutSeconds)},
        std::vector<std::string>{"SPTAVREL_CLIENT_IP=10.0.0." + std::to_string(h)},
        plan.Home + ".out");
  }

  int64_t Number(const std::string& sql) { return std::stoll("0" + fresh_.Scalar(sql)); }

  testing::FreshDatabase fresh_;
  testing::ScratchDir scratch_;
  testing::GatewaySim sim_;
};

TEST_F(ScaleOutTest, ThreeHostsSubmitEveryMessageOnceAndArchiveItOnce) {
  SPTAVREL_NEED_DB(fresh_);
  {
    db::Connection db(fresh_.ConnInfo());
    db.Open();
    LoadQueue(db, BenchContentSettings(), {kMessages, kPipes, /*Held=*/false});
  }
  const int64_t segments = SegmentsOfQueue();

  std::vector<std::unique_ptr<ChildProcess>> hosts;
  for (int h = 1; h <= kHosts; ++h) hosts.push_back(StartHost(h));
  for (int h = 1; h <= kHosts; ++h) {
    ChildProcess& host = *hosts[h - 1];
    EXPECT_TRUE(host.Wait(std::chrono::seconds(kTimeoutSeconds + 60)))
        << "host " << h << " was killed; see " << scratch_.File("host" + std::to_string(h))
        << ".out";
    EXPECT_EQ(host.ExitCode(), 0) << "host " << h;
  }

  const std::string stats = sim_.Stats();
  EXPECT_EQ(JsonTotal(stats, "repeatedPairs"), 0) << stats;
  EXPECT_EQ(JsonTotal(stats, "rejected"), 0) << stats;
  EXPECT_EQ(JsonTotal(stats, "segments"), segments) << stats;
  EXPECT_EQ(JsonTotal(stats, "distinctReferences"), segments) << stats;
  // Every host runs a status worker; the pages they lease are disjoint, so each segment's status
  // is asked once in all (the simulator has it at once).
  EXPECT_EQ(JsonTotal(stats, "getStatusCalls"), segments) << stats;

  EXPECT_EQ(Number("SELECT count(*) FROM tsms_send"), 0);
  EXPECT_EQ(Number("SELECT count(*) FROM tsms_sent"), segments);
  EXPECT_EQ(Number("SELECT count(DISTINCT l_serialno) FROM tsms_sent"), kMessages);
  EXPECT_EQ(Number("SELECT count(*) FROM (SELECT 1 FROM tsms_sent GROUP BY l_serialno, l_order "
                   "HAVING count(*) > 1) d"),
            0);
  // Each message's segments are numbered 1..n without a gap, all archived by one host.
  EXPECT_EQ(Number("SELECT count(*) FROM (SELECT 1 FROM tsms_sent GROUP BY l_serialno "
                   "HAVING min(l_order) <> 1 OR max(l_order) <> count(*) "
                   "OR count(DISTINCT c_user) <> 1) g"),
            0);
  EXPECT_EQ(Number("SELECT count(*) FROM tsms_sent WHERE c_sprptcode = '-99999-'"), 0);
  // The queue was shared: every host archived part of it.
  EXPECT_EQ(Number("SELECT count(DISTINCT c_user) FROM tsms_sent"), kHosts);
}

}  // namespace
}  // namespace sptavrel::e2e
