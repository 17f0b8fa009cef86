// smshost db init and db grant: an empty database set up from the shipped packages, and a
// runtime role that gets exactly what the channel needs and then carries the demo's traffic.
#include <gtest/gtest.h>

#include <string>

#include "tests/fixtures/gateway_sim.h"
#include "tests/fixtures/pg_fixture.h"
#include "tests/smshost/db_role.h"
#include "tests/smshost/smshost_fixture.h"

namespace sptavrel::testing {
namespace {

class DbSetupTest : public SmshostTest {
 protected:
  std::string DemoPipes(const GatewaySim& sim) {
    return Pipe(1, "Marketing", sim.Url(), true, true, "marketing", "") +
           "SendTelecom=0\nSendThreadCnt=2\nUseLong=1\n" +
           Pipe(2, "Notices", sim.Url(), true, false, "notices", "");
  }
  // The demo's mix: normal, long and Chinese texts, adverts, three carriers, two pipes.
  static std::string DemoRows(int pipe) {
    std::string csv;
    const char* prefixes[] = {"138", "139", "130", "186", "133", "189"};
    for (int i = 0; i < 60; ++i) {
      std::string p = prefixes[i % 6];
      if (pipe == 1 && (p == "133" || p == "189")) continue;  // pipe 1 does not send to them
      std::string text = i % 3 == 0   ? std::string(90, 'x') + " 长短信 " + std::to_string(i)
                         : i % 3 == 1 ? "验证码" + std::to_string(i) + "，五分钟内有效。"
                                      : "Order " + std::to_string(i) + " shipped, see \"\"site\"\"";
      csv += p + std::to_string(10000000 + i) + ",\"" + text + "\"," + (i % 4 ? "0" : "1") + "\n";
    }
    return csv;
  }
};

TEST_F(DbSetupTest, InitAndGrantGiveARuntimeRoleWhatTheDemoTrafficNeeds) {
  FreshDatabase db("template0");
  SPTAVREL_NEED_DB(db);
  // The role's name is outside input that reaches SQL: it must stay a name.
  Role role(db, "rt \"); DROP TABLE tsms_sent; -- " + db.Name().substr(10));
  GatewaySim sim({"--account", "marketing:secret1:100000", "--account", "notices:secret2:100000",
                  "--status-delay-ms", "0", "--fail-status-every", "10"});
  WriteHome(db.ConnInfoAs(role.Name()), DemoPipes(sim));
  ASSERT_EQ(Run({"password", "--pipe", "1"}, 30, "secret1\n").code, 0);
  ASSERT_EQ(Run({"password", "--pipe", "2"}, 30, "secret2\n").code, 0);

  Outcome init = Run({"db", "init", "--connection", db.ConnInfo()});
  ASSERT_EQ(init.code, 0) << init.err;
  EXPECT_TRUE(Has(init.out, "db init: loaded 10 files ("));
  EXPECT_TRUE(Has(init.out, "share/sptavrel/db into database " + db.Name()));
  Outcome again = Run({"db", "init", "--connection", db.ConnInfo()});
  EXPECT_EQ(again.code, 0) << again.err;

  Outcome before = Run({"check"});
  EXPECT_EQ(before.code, 1);
  EXPECT_TRUE(Has(before.out, "error: grants: role " + role.Name() + " lacks "));
  EXPECT_TRUE(Has(before.out, "as the database's owner run: smshost db grant "));
  Outcome refused = Run({"enqueue", "--pipe", "1", "--mobile", "13800001111", "--text", "t"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_TRUE(Has(refused.err, "permission denied"));

  Outcome missing =
      Run({"db", "grant", "nobody\"; DROP TABLE tsms_send; --", "--connection", db.ConnInfo()});
  EXPECT_EQ(missing.code, 1);
  EXPECT_TRUE(Has(missing.err, "does not exist; create it first"));
  Outcome grant = Run({"db", "grant", role.Name(), "--connection", db.ConnInfo()});
  ASSERT_EQ(grant.code, 0) << grant.err;
  EXPECT_TRUE(Has(grant.out, "privileges granted to " + role.Name()));
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM pg_tables WHERE tablename IN ('tsms_send', "
                      "'tsms_sent')"),
            "2");
  Outcome regrant = Run({"db", "grant", role.Name(), "--connection", db.ConnInfo()});
  EXPECT_TRUE(Has(regrant.out, "db grant: 0 privileges granted"));

  Outcome after = Run({"check"});
  EXPECT_EQ(after.code, 0) << after.out;
  EXPECT_TRUE(Has(after.out, "ok: grants: role " + role.Name() + " has the "));
  for (int pipe : {1, 2}) {
    WriteFile(home_.File("rows.csv"), DemoRows(pipe));
    Outcome q = Run({"enqueue", "--pipe", std::to_string(pipe), "--csv", home_.File("rows.csv")});
    ASSERT_EQ(q.code, 0) << q.err;
  }
  std::string queued = db.Scalar("SELECT count(*) FROM tsms_send");
  Outcome run = Run({"run", "--until-drained", "--timeout", "150"}, 180);
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM tsms_send"), "0");
  EXPECT_EQ(db.Scalar("SELECT count(DISTINCT l_serialno) FROM tsms_sent"), queued);
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM tsms_sent WHERE c_sprptcode NOT IN "
                      "('DELIVRD', 'UNDELIV')"),
            "0");
  EXPECT_EQ(db.Scalar("SELECT count(DISTINCT c_user) FROM tsms_sent"), "1");
  // The grants let the workers record each pipe's account for `stats`.
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM tsms_pipe_account WHERE d_checked IS NOT NULL AND "
                      "NOT b_held"),
            "2");
}

// An earlier version's holder index also held the free rows (l_holder IS NULL), which stale
// statistics let the fetch read for them; init over such a database makes it again.
TEST_F(DbSetupTest, InitOverAnEarlierDatabaseRebuildsTheHolderIndexWithoutTheFreeRows) {
  FreshDatabase db;
  SPTAVREL_NEED_DB(db);
  db.Exec("DROP INDEX tsms_send_leaseholder_idx");
  db.Exec(
      "CREATE INDEX tsms_send_leaseholder_idx ON tsms_send (l_holder) "
      "WHERE d_stranded IS NULL");
  Outcome init = Run({"db", "init", "--connection", db.ConnInfo()});
  ASSERT_EQ(init.code, 0) << init.err;
  EXPECT_EQ(db.Scalar("SELECT pg_get_expr(i.indpred, i.indrelid) FROM pg_index i "
                      "WHERE i.indexrelid = 'tsms_send_leaseholder_idx'::regclass"),
            "((d_stranded IS NULL) AND (l_holder IS NOT NULL))");
}

}  // namespace
}  // namespace sptavrel::testing
