// smshost check and the start of run against a primary with a real streaming standby: while
// commits do not wait for the standby they warn that a failover can lose acknowledged archive
// rows (and repeat their segments); once replication is synchronous they say so and warn no more.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/fixtures/gateway_sim.h"
#include "tests/fixtures/own_server.h"
#include "tests/smshost/smshost_fixture.h"

namespace sptavrel::testing {
namespace {

class ReplicationWarningTest : public SmshostTest {
 protected:
  void SetUp() override {
    if (!primary_.Start() || !standby_.StartStandbyOf(primary_)) {
      const std::string why = primary_.Why() + standby_.Why();
      if (std::getenv("SPTAVREL_REQUIRE_PG")) FAIL() << why;
      GTEST_SKIP() << why;
    }
  }

  // Waits until the standby streams with `sync_state`.
  bool StandbyIs(const std::string& sync_state) {
    return WaitFor(
        [&] {
          return primary_.Psql(
                     "SELECT count(*) FROM pg_stat_replication WHERE state = "
                     "'streaming' AND sync_state = '" +
                     sync_state + "'") == "1";
        },
        std::chrono::seconds(30));
  }

  OwnServer primary_, standby_;  // the standby goes first
};

TEST_F(ReplicationWarningTest, CheckAndRunWarnWhileCommitsDoNotWaitForTheStandby) {
  ASSERT_TRUE(StandbyIs("async"));
  GatewaySim sim({"--account", "u1:p1:100000"});
  WriteHome(primary_.ConnInfo(), Pipe(1, "Main", sim.Url(), true, false, "u1", "p1"));
  const std::string warning =
      "warning: replication: the server has 1 standby(s) and commits are not synchronous "
      "(synchronous_standby_names is empty): after a failover to a standby that lagged, the "
      "archive can lose rows it acknowledged";
  Outcome check = Run({"check"});
  EXPECT_TRUE(Has(check.out, warning));
  Outcome run = Run({"run", "--until-drained", "--timeout", "30"}, 60);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(Has(LogText(), "smshost check: " + warning));

  primary_.Psql("ALTER SYSTEM SET synchronous_standby_names = '*'");
  primary_.Psql("SELECT pg_reload_conf()");
  ASSERT_TRUE(StandbyIs("sync"));
  Outcome synchronous = Run({"check"});
  EXPECT_TRUE(Has(synchronous.out, "ok: replication: 1 standby(s), commits wait for *"));
  EXPECT_EQ(synchronous.out.find("warning: replication"), std::string::npos) << synchronous.out;
}

}  // namespace
}  // namespace sptavrel::testing
