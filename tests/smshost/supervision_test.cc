// smshost run keeps its workers running: a status worker that ended at its start (the gateway
// away, the database refusing connections) is started again and collects every status once they
// are back; statuses the gateway has a few seconds after the send are collected within seconds
// even with the sample's 30-minute pause; health, stats and metrics tell each pipe's workers;
// and a run with nothing left that can work ends with a failure code.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tests/fixtures/gateway_sim.h"
#include "tests/fixtures/pg_fixture.h"
#include "tests/smshost/db_role.h"
#include "tests/smshost/smshost_fixture.h"

namespace sptavrel::testing {
namespace {

using std::chrono::seconds;

class SupervisionTest : public SmshostTest {
 protected:
  // A pipe of the fixture's form with `key=value` lines replaced.
  static std::string Edited(std::string pipe, const std::vector<std::string>& keys) {
    for (const std::string& kv : keys) {
      const std::string key = kv.substr(0, kv.find('=') + 1);
      const size_t at = pipe.find("\n" + key);
      pipe.replace(at + 1, pipe.find('\n', at + 1) - at - 1, kv);
    }
    return pipe;
  }
  // Accepted segments whose references this simulator never handed out: it answers each with a
  // failure, a status like any other.
  static void SeedAccepted(FreshDatabase& db, int count) {
    db.Exec(
        "INSERT INTO tsms_sent (l_serialno, l_order, l_pipe, l_childpipe, c_spseq1, "
        "c_sprptcode) SELECT g, 1, 44, 1, 'R' || g, '-99999-' FROM generate_series(1, " +
        std::to_string(count) + ") g");
  }
  static std::string Waiting(FreshDatabase& db) {
    return db.Scalar("SELECT count(*) FROM tsms_sent WHERE c_sprptcode = '-99999-'");
  }
  bool Logged(const std::string& part, seconds limit) {
    return WaitFor([&] { return LogText().find(part) != std::string::npos; }, limit);
  }
  // Runs the host until the status worker has ended (`ended` logged) and is to be started
  // again, mends what ended it, and expects every status collected after that and a clean stop.
  void ExpectEveryStatusOnceMended(FreshDatabase& db, const std::string& ended,
                                   const std::function<void()>& mend) {
    Process p(Cmd({"run"}), Out(), Err(), Env());
    ASSERT_TRUE(Logged(ended, seconds(30))) << LogText();
    ASSERT_TRUE(Logged("; starting the status worker again in 5 s", seconds(10))) << LogText();
    mend();
    ASSERT_TRUE(WaitFor([&] { return Waiting(db) == "0"; }, seconds(60))) << LogText();
    EXPECT_EQ(db.Scalar("SELECT count(*) FROM tsms_sent WHERE c_sprptcode = 'UNDELIV'"), "30");
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(seconds(60)), 0);
  }
};

// The sample's pause of 30 minutes, a gateway that has each status 5 s after the send, and
// messages queued once the status worker has found nothing and begun its whole pause: the send
// workers' archive commits wake it, it asks at once (no status yet) and again when the segments
// are due (10 s later), long before the pause would have ended.
TEST_F(SupervisionTest,
       StatusesTheGatewayHasAfterFiveSecondsAreCollectedWithinThirtyDespiteALongPause) {
  FreshDatabase db;
  SPTAVREL_NEED_DB(db);
  GatewaySim sim({"--account", "u1:p1:100000", "--status-delay-ms", "5000"});
  WriteHome(db.ConnInfo(),
            Edited(Pipe(1, "Main", sim.Url(), true, true, "u1", "p1"), {"StatusPauseMinute=30"}));
  Process p(Cmd({"run"}), Out(), Err(), Env());
  ASSERT_TRUE(Logged("Tavrel通道1状态线程连接客服数据库成功！", seconds(30))) << LogText();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // its first fetch found nothing
  Queue(db, 50);
  const auto queued = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor(
      [&] { return db.Scalar("SELECT count(*) FROM tsms_sent") == "50" && Waiting(db) == "0"; },
      seconds(40)))
      << Waiting(db) << " waiting\n"
      << LogText();
  EXPECT_LE(std::chrono::steady_clock::now() - queued, seconds(30));
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(seconds(60)), 0);
}

// The gateway drops every connection when the status worker starts: it ends at its sign-in,
// and is started again until the gateway is back, then collects every status.
TEST_F(SupervisionTest, AStatusWorkerStartedWhileTheGatewayIsDownCollectsEveryStatusOnceItIsBack) {
  FreshDatabase db;
  SPTAVREL_NEED_DB(db);
  GatewaySim sim({"--account", "u1:p1:100000", "--status-delay-ms", "0"});
  WriteHome(db.ConnInfo(), Pipe(1, "Status", sim.Url(), false, true, "u1", "p1"));
  SeedAccepted(db, 30);
  sim.SetFault("drop");
  ExpectEveryStatusOnceMended(
      db, "smshost: pipe 1: the status worker is not running (last: 获取用户信息出错: ", [&] {
        sim.SetFault("none");
      });
}

// The database refuses the status worker's connection (its role has one connection, which the
// host holds): the worker ends, and once the database takes connections again it is started
// again and collects every status.
TEST_F(SupervisionTest, AStatusWorkerRefusedByTheDatabaseAtItsStartCollectsOnceItIsLetIn) {
  FreshDatabase db;
  SPTAVREL_NEED_DB(db);
  Role role(db, "limited_" + db.Name().substr(10));
  ASSERT_EQ(Run({"db", "grant", role.Name(), "--connection", db.ConnInfo()}).code, 0);
  db.ExecOnServer("ALTER ROLE " + role.Quoted() + " CONNECTION LIMIT 1");
  GatewaySim sim({"--account", "u1:p1:100000", "--status-delay-ms", "0"});
  WriteHome(db.ConnInfoAs(role.Name()), Pipe(1, "Status", sim.Url(), false, true, "u1", "p1"));
  SeedAccepted(db, 30);
  ExpectEveryStatusOnceMended(db, "too many connections for role", [&] {
    db.ExecOnServer("ALTER ROLE " + role.Quoted() + " CONNECTION LIMIT -1");
  });
}

// One pipe's gateway refuses its account: its send worker ends at its sign-in while the other
// pipe sends. A third pipe's gateway cannot be reached: its worker waits for it. Health says so
// for both, stats and the metrics show their workers.
TEST_F(SupervisionTest, APipeWithoutWorkersShowsInHealthStatsAndMetricsWhileTheOtherSends) {
  FreshDatabase db;
  SPTAVREL_NEED_DB(db);
  GatewaySim sim({"--account", "u1:p1:100000", "--status-delay-ms", "0"});
  WriteHome(db.ConnInfo(),
            Pipe(1, "Main", sim.Url(), true, true, "u1", "p1") +
                Pipe(2, "Dead", sim.Url(), true, false, "u2", "p2") +
                Pipe(3, "Away", "http://127.0.0.1:9/tavrel", true, false, "u1", "p1"),
            "Metrics=127.0.0.1:0\n");
  Process p(Cmd({"run"}), Out(), Err(), Env());
  std::string base = MetricsBase();
  ASSERT_NE(base, "") << LogText();
  std::string body;
  ASSERT_TRUE(AwaitUnhealthy(base, body, [](const std::string& b) {
    return b.find("pipe 2: 0 of 1 send workers running") != std::string::npos &&
           b.find("pipe 3: its gateway has been away for ") != std::string::npos;
  })) << body;
  EXPECT_TRUE(Has(body, "(last: 获取用户信息出错: "));
  EXPECT_EQ(body.find("pipe 1"), std::string::npos) << body;
  long status = 0;
  const std::string metrics = HttpGet(base + "/metrics", &status);
  for (const char* line :
       {"sptavrel_workers_wanted{kind=\"send\",pipe=\"1\"} 1\n",
        "sptavrel_workers_running{kind=\"send\",pipe=\"1\"} 1\n",
        "sptavrel_workers_running{kind=\"status\",pipe=\"1\"} 1\n",
        "sptavrel_workers_wanted{kind=\"send\",pipe=\"2\"} 1\n",
        "sptavrel_workers_running{kind=\"send\",pipe=\"2\"} 0\n",
        "sptavrel_workers_running{kind=\"send\",pipe=\"3\"} 1\n",
        "sptavrel_gateway_waiting{pipe=\"3\"} 1\n", "sptavrel_workers_up 0\n"})
    EXPECT_TRUE(Has(metrics, line));
  Outcome stats = Run({"stats", "--json"});
  ASSERT_EQ(stats.code, 0) << stats.err;
  EXPECT_TRUE(Has(stats.out, "\"send\": {\n          \"running\": 1,\n          \"wanted\": 1"));
  EXPECT_TRUE(Has(stats.out, "\"send\": {\n          \"running\": 0,\n          \"wanted\": 1"));
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(seconds(60)), 0);
}

// Nothing is left that can work: the only pipe sends to no carrier, which no restart mends; or
// no pipe wants a worker at all. Either run ends with a failure code, not 0.
TEST_F(SupervisionTest, ARunWithNothingLeftThatCanWorkEndsWithAFailureCode) {
  FreshDatabase db;
  SPTAVREL_NEED_DB(db);
  GatewaySim sim({"--account", "u1:p1:100000"});
  struct Case {
    std::string pipes;
    const char* logged;
  } cases[] = {
      {Edited(Pipe(1, "Main", sim.Url(), true, false, "u1", "p1"),
              {"SendMobile=0", "SendUnicom=0", "SendTelecom=0"}),
       "smshost: giving up: nothing is left that can work"},
      {Pipe(1, "Idle", sim.Url(), false, false, "u1", "p1"),
       "smshost: no pipe wants a send or a status worker: nothing to run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    WriteHome(db.ConnInfo(), c.pipes);
    Outcome o = Run({"run", "--timeout", "60"}, 90);
    EXPECT_EQ(o.code, 1) << o.out << o.err;
    EXPECT_TRUE(Has(LogText(), c.logged));
  }
}

}  // namespace
}  // namespace sptavrel::testing
