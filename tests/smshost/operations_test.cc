// What an operator does besides run: check a home, set a password, queue messages (one, or a
// CSV file), read the counts.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "tests/fixtures/gateway_sim.h"
#include "tests/fixtures/pg_fixture.h"
#include "tests/smshost/smshost_fixture.h"

namespace sptavrel::testing {
namespace {

// Adds one helper to the smshost fixture: a home whose pipe 1 gets its password through the
// program itself, so the tests that sign in also depend on the password command storing something
// the gateway accepts.
class OperationsTest : public SmshostTest {
 protected:
  // Pipe 1 sends to every carrier and collects status; its password is set with `password`.
  void SetUpHome(FreshDatabase& db, const GatewaySim& sim, const std::string& password) {
    // The last argument of Pipe is the password. It is left empty here and filled by the command
    // below.
    WriteHome(db.ConnInfo(),
              "; the operator's own note\n" + Pipe(1, "Main", sim.Url(), true, true, "u1", ""));
    // Away from a terminal the password is read from standard input, one line without a prompt.
    Outcome o = Run({"password", "--pipe", "1"}, 30, password + "\n");
    ASSERT_EQ(o.code, 0) << o.err;
  }
};

TEST_F(OperationsTest, PasswordIsStoredProtectedWithTheNamedKeyAndNothingElseChanges) {
  // Pipe 4 comes last so that its password line is the last line of Tavrel.ini; the comparison of
  // the tail below relies on that. No database is needed to store a password.
  WriteHome("dbname=none", "; the operator's own note\n" +
                               Pipe(1, "Main", "http://127.0.0.1:1/t", true, false, "u1", "") +
                               Pipe(4, "Other", "http://127.0.0.1:1/t", false, false, "u4", "old"));
  std::string before = ReadFile(home_.File("Tavrel.ini"));
  // The password holds a space and the input ends in CR LF, so neither a split at blanks nor a
  // Windows line end may make the command fail.
  Outcome o = Run({"password", "--pipe", "4"}, 30, "s3cret pass\r\n");
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_TRUE(Has(o.out, "password of pipe 4 [PipeSet4] stored protected in "));
  EXPECT_TRUE(Has(o.out, "the key is " + home_.File("machine.key") + "\n"));
  std::string after = ReadFile(home_.File("Tavrel.ini"));
  EXPECT_EQ(after.find("s3cret"), std::string::npos);
  // The offset of the section is taken from the old text. It holds for the new one as well because
  // nothing ahead of the password line may change, which the next comparison proves. Starting
  // there keeps a match in pipe 1's section from being taken for pipe 4's.
  size_t at = after.find("Password=ENC1:", before.find("[PipeSet4]"));
  ASSERT_NE(at, std::string::npos) << after;
  // Only that one line differs.
  EXPECT_EQ(after.substr(0, at), before.substr(0, before.find("Password=old")));
  // After the changed line just its own newline is left, so nothing was appended to the file.
  EXPECT_EQ(after.substr(after.find('\n', at)), "\n");

  // Both refusals exit with 1, and each has its own message: one for a pipe that is not in
  // Tavrel.ini, one for an empty line given as password.
  Outcome unknown = Run({"password", "--pipe", "9"}, 30, "x\n");
  EXPECT_EQ(unknown.code, 1);
  EXPECT_TRUE(Has(unknown.err, "has no pipe with PipeNo 9"));
  Outcome empty = Run({"password", "--pipe", "1"}, 30, "\n");
  EXPECT_EQ(empty.code, 1);
  EXPECT_TRUE(Has(empty.err, "an empty password is refused; nothing was stored"));
}

TEST_F(OperationsTest, PasswordOnATerminalIsAskedTwiceWithoutEcho) {
  WriteHome("dbname=none", Pipe(1, "Main", "http://127.0.0.1:1/t", true, false, "u1", ""));
  Outcome o = RunOnTerminal(Cmd({"password", "--pipe", "1"}), Env(),
                            {{"Password of pipe 1 [PipeSet1]: ", "typed-secret\n"},
                             {"The same again: ", "typed-secret\n"}},
                            std::chrono::seconds(30));
  EXPECT_EQ(o.code, 0) << o.out;
  EXPECT_TRUE(Has(o.out, "stored protected"));
  // The typed text is looked for in what the terminal showed, so an echo of either entry would
  // fail here.
  EXPECT_EQ(o.out.find("typed-secret"), std::string::npos) << o.out;
  Outcome differ =
      RunOnTerminal(Cmd({"password", "--pipe", "1"}), Env(),
                    {{"[PipeSet1]: ", "one\n"}, {"again: ", "two\n"}}, std::chrono::seconds(30));
  EXPECT_EQ(differ.code, 1);
  // On a terminal the refusal is looked for in out, whereas the piped runs find such messages in
  // err.
  EXPECT_TRUE(Has(differ.out, "the two passwords differ; nothing was stored"));
}

// Three runs of check against one home: all well, then a wrong password, then a missing procedure
// together with a dead gateway. The order matters, since each step damages what the one before
// needed.
TEST_F(OperationsTest, CheckReportsTheDatabaseTheGrantsAndTheSignInWithTheBalance) {
  FreshDatabase db;
  SPTAVREL_NEED_DB(db);
  // The account is given as name, password and balance; 300 comes back in the sign-in line of the
  // report.
  GatewaySim sim({"--account", "u1:p1:300"});
  SetUpHome(db, sim, "p1");
  Outcome good = Run({"check"});
  EXPECT_EQ(good.code, 0) << good.out << good.err;
  EXPECT_TRUE(Has(good.out, "ok: database: connected to " + db.Name() + " as postgres"));
  EXPECT_TRUE(Has(good.out, "ok: packages: pkg_sms_send 20261222, pkg_sms_up 20261222"));
  EXPECT_TRUE(Has(good.out, "ok: grants: role postgres has the "));
  EXPECT_TRUE(Has(good.out, "ok: pipe 1 [PipeSet1]: gateway " + sim.Url() + " answers"));
  EXPECT_TRUE(
      Has(good.out, "ok: pipe 1 [PipeSet1]: signed in as u1, account 1 (REF1), balance 300"));
  EXPECT_TRUE(Has(good.out, "check: 0 error(s), 0 warning(s)"));

  // Storing a wrong password succeeds, as the password command does not try it at the gateway. The
  // mistake shows when check signs in.
  ASSERT_EQ(Run({"password", "--pipe", "1"}, 30, "wrong\n").code, 0);
  Outcome refused = Run({"check"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_TRUE(Has(refused.out, "error: pipe 1 [PipeSet1]: sign-in as u1 refused: "));

  // Both faults are in place before a single run, so the two errors found below show that check
  // goes on after the first one.
  db.Exec("DROP PROCEDURE pkg_sms_up.getpublisheddate");
  sim.Kill();
  Outcome broken = Run({"check"});
  EXPECT_EQ(broken.code, 1);
  EXPECT_TRUE(Has(broken.out, "error: packages: pkg_sms_up cannot be read: "));
  EXPECT_TRUE(
      Has(broken.out, "error: pipe 1 [PipeSet1]: gateway " + sim.Url() + " does not answer"));
}

TEST_F(OperationsTest, CheckWithoutADatabaseSaysSoAndStillReadsTheFiles) {
  // Nothing is expected to listen on port 1, so the connection fails; connect_timeout bounds the
  // wait to about two seconds where the attempt gets no answer.
  WriteHome("host=127.0.0.1 port=1 dbname=none connect_timeout=2",
            Pipe(1, "Main", "http://127.0.0.1:1/t", true, false, "u1", "plain"));
  Outcome o = Run({"check"});
  EXPECT_EQ(o.code, 1);
  // The 16 depends on the layout the fixture writes for Tavrel.ini: a line added there ahead of
  // the password moves it.
  EXPECT_TRUE(Has(o.out, "warning: Tavrel.ini:16: [PipeSet1] Password: stands in the clear"));
  EXPECT_TRUE(Has(o.out, "error: database: cannot connect: "));
  // The search is for the key=value form of the connection string. The client library's own
  // message may still name the port in words.
  EXPECT_EQ(o.out.find("port=1"), std::string::npos) << "the connection string is not shown";
}

TEST_F(OperationsTest, EnqueueRefusesBadInputAndWarnsAboutAnUnsentCarrier) {
  FreshDatabase db;
  SPTAVREL_NEED_DB(db);
  // Of the carriers, just China Mobile is switched on, so a 133 number has no way out of this pipe
  // and draws the warning.
  WriteHome(db.ConnInfo(), "[PipeSet1]\nPipeNo=1\nUseSendThread=1\nSendMobile=1\n");
  // Bad input exits with 65 and leaves no row. A number the pipe cannot route is no error: the run
  // exits with 0, queues the message and warns.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string said;
  } cases[] = {
      {{"--mobile", "abcdefgh", "--text", "t"}, 65, "mobile \"abcdefgh\" is not a number"},
      {{"--mobile", "", "--text", "t"}, 65, "mobile \"\" is not a number"},
      {{"--mobile", "138000011112222333344445", "--text", "t"}, 65, "is not a number"},
      {{"--mobile", "13800001111", "--text", ""}, 65, "the text is empty"},
      {{"--pipe", "7", "--mobile", "13800001111", "--text", "t"},
       65,
       "Tavrel.ini has no pipe with PipeNo 7"},
      {{"--mobile", "13300001111", "--text", "t"},
       0,
       "warning: pipe 1 does not send to China Telecom numbers: it stays queued"},
      {{"--mobile", "+8613800001111", "--text", "t"}, 0, ""},
  };
  int queued = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    std::vector<std::string> args = {"enqueue"};
    // Pipe 1 is the default, unless the case brings its own. That is recognised by the first
    // argument alone, so a case with --pipe must put it first.
    if (c.args.front() != "--pipe") args.insert(args.end(), {"--pipe", "1"});
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome o = Run(args);
    EXPECT_EQ(o.code, c.code) << o.err;
    EXPECT_TRUE(Has(o.err, c.said));
    // Counts the runs that ended with 0, here the warned one and the one with +86, so the table
    // must hold 2 rows at the end.
    queued += o.code == 0;
  }
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM tsms_send"), std::to_string(queued));
}

std::string TenThousandRows() {
  std::string csv = "mobile,text,advert\r\n";
  for (int i = 0; i < 10000; ++i) {
    // The prefix rotates with i % 3. From 0 to 9999 that gives 3334 numbers with 138 and 3333 each
    // with 130 and 199.
    std::string prefix = i % 3 == 0 ? "138" : i % 3 == 1 ? "130" : "199";
    // The text has a comma and doubled quotes, so a reader that splits at commas would break it.
    // Every fourth row asks for the advert, 2500 in all.
    csv += prefix + std::to_string(10000000 + i) + ",\"消息 " + std::to_string(i) +
           ", with \"\"quotes\"\"\"," + (i % 4 == 0 ? "1" : "") + "\r\n";
  }
  return csv;
}

TEST_F(OperationsTest, EnqueueCsvLoadsTenThousandRowsInOneTransaction) {
  FreshDatabase db;
  SPTAVREL_NEED_DB(db);
  WriteHome(db.ConnInfo(), "[PipeSet1]\nPipeNo=1\nUseSendThread=1\nSendMobile=1\nSendUnicom=1\n");
  WriteFile(home_.File("rows.csv"), TenThousandRows());
  auto started = std::chrono::steady_clock::now();
  Outcome o = Run({"enqueue", "--pipe", "1", "--csv", home_.File("rows.csv")}, 120);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(o.code, 0) << o.err;
  // The time is printed for the reader and not asserted; the limit is the 120 seconds given to the
  // run.
  std::printf("10,000 rows queued in %.2f s\n", std::chrono::duration<double>(took).count());
  EXPECT_EQ(o.out, "queued 10000 messages for pipe 1\n");
  EXPECT_EQ(o.err, "");  // no progress bar off a terminal, no warning: 199 is an unknown carrier
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM tsms_send WHERE l_pipe = 44 AND l_childpipe = 1"),
            "10000");
  // Carrier 0 stands for the 138 numbers, 1 for 130 and 3 for the unknown 199.
  EXPECT_EQ(db.Scalar("SELECT string_agg(l_carrier::text || ':' || n, ' ' ORDER BY l_carrier) "
                      "FROM (SELECT l_carrier, count(*) n FROM tsms_send GROUP BY 1) c"),
            "0:3334 1:3333 3:3333");
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM tsms_send WHERE c_addadvert = '1'"), "2500");
  EXPECT_EQ(db.Scalar("SELECT c_content FROM tsms_send WHERE c_mobile = '13010000001'"),
            "消息 1, with \"quotes\"");
  // Serials follow the file's order.
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM (SELECT c_mobile, row_number() OVER (ORDER BY "
                      "l_serialno) r FROM tsms_send) s WHERE right(c_mobile, 4)::int <> r - 1"),
            "0");

  // One bad row anywhere queues nothing, and the report names its line.
  std::string csv = TenThousandRows();
  size_t at = csv.find("13810005001");
  ASSERT_NE(at, std::string::npos);
  csv.replace(at, 11, "138-1000500");
  // A dash as the file name reads the CSV from standard input.
  Outcome bad = Run({"enqueue", "--pipe", "1", "--csv", "-"}, 120, csv);
  EXPECT_EQ(bad.code, 65);
  EXPECT_TRUE(Has(bad.err, "line 5003: mobile \"138-1000500\" is not a number"));
  EXPECT_TRUE(Has(bad.err, "nothing was queued"));
  // Still the rows of the first run: the 5001 good rows ahead of the bad one were not kept either.
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM tsms_send"), "10000");
}

TEST_F(OperationsTest, EnqueueCsvShowsAProgressBarOnATerminalAndWarnsPerCarrier) {
  FreshDatabase db;
  SPTAVREL_NEED_DB(db);
  WriteHome(db.ConnInfo(), "[PipeSet1]\nPipeNo=1\nUseSendThread=1\nSendMobile=1\n");
  WriteFile(home_.File("rows.csv"), TenThousandRows());
  // The command asks nothing, so the list of prompts and answers is empty; the terminal is there
  // for the progress bar.
  Outcome o = RunOnTerminal(Cmd({"enqueue", "--pipe", "1", "--csv", home_.File("rows.csv")}), Env(),
                            {}, std::chrono::seconds(120));
  EXPECT_EQ(o.code, 0) << o.out;
  EXPECT_TRUE(Has(o.out, "[##############################] 100% 10000/10000 messages"));
  EXPECT_TRUE(Has(o.out,
                  "warning: 3333 row(s) (the first on line 3): pipe 1 does not send to "
                  "China Unicom numbers: it stays queued"));
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM tsms_send"), "10000");
}

TEST_F(OperationsTest, StatsCountsEachPipesQueueAndArchive) {
  FreshDatabase db;
  SPTAVREL_NEED_DB(db);
  WriteHome(db.ConnInfo(),
            "[PipeSet1]\nPipeNo=1\nPipeName=Main\nUseSendThread=1\nSendMobile=1\n"
            "[PipeSet2]\nPipeNo=2\nPipeName=Idle\n");
  // Each queue row stands for one rule, named in its text. The UPDATE must follow the INSERT,
  // since it finds the stranded row by its d_stranded.
  db.Exec(
      "INSERT INTO tsms_send (l_childpipe, c_mobile, c_content, l_carrier, d_leaseuntil, "
      "d_stranded) VALUES "
      "(1, '13800000001', 'free', 0, NULL, NULL),"
      "(1, '13800000002', 'held', 0, now() + interval '5 minutes', NULL),"
      "(1, '13800000003', 'lease ran out', 0, now() - interval '5 minutes', NULL),"
      "(1, '13800000004', 'stranded', 0, NULL, now()),"
      "(1, '13300000005', 'no pipe sends to telecom', 2, NULL, NULL),"
      "(1, '19900000006', 'unknown carrier goes anywhere', 3, NULL, NULL),"
      "(2, '13800000007', 'pipe 2 sends nothing', 0, NULL, NULL),"
      "(5, '13800000008', 'pipe 5 is not configured', 0, NULL, NULL);"
      "INSERT INTO tsms_sent (l_serialno, l_order, l_childpipe, c_sprptcode, c_spstatus) VALUES "
      "(100, 1, 1, '-99999-', ''), (100, 2, 1, 'DELIVRD', '0'), (101, 1, 1, 'UNDELIV', '1'),"
      "(102, 1, 1, '', '1'), (103, 1, 2, 'DELIVRD', '0');"
      "CALL pkg_sms_send.setpipeaccount('1', '1', '0', '1', 'insufficient balance');"
      "CALL pkg_sms_send.setpipegateway('1', '1', 'HTTP 503');"
      "UPDATE tsms_send SET c_strandcause = '[23514] check violated' WHERE d_stranded IS NOT NULL;");
  Outcome o = Run({"stats", "--json"});
  ASSERT_EQ(o.code, 0) << o.err;
  nlohmann::json j = nlohmann::json::parse(o.out);
  // Compares one pipe's eight counts in the order queued, leased, stranded, unroutable, sent,
  // waiting, delivered, failed.
  auto expect = [&](size_t row, int pipe, std::vector<int> v) {
    SCOPED_TRACE(pipe);
    const auto& p = j["pipes"][row];
    EXPECT_EQ(p["pipe"], pipe);
    std::vector<int> got = {p["queued"], p["leased"],  p["stranded"],  p["unroutable"],
                            p["sent"],   p["waiting"], p["delivered"], p["failed"]};
    EXPECT_EQ(got, v);
  };
  ASSERT_EQ(j["pipes"].size(), 3u) << o.out;
  // Queued counts all six rows, the leased and stranded ones too; a lease that ran out is not
  // leased. Of the four sent segments, -99999- is waiting, DELIVRD delivered, and UNDELIV and the
  // empty code with status 1 failed.
  expect(0, 1, {6, 1, 1, 1, 4, 1, 1, 2});
  expect(1, 2, {1, 0, 0, 1, 1, 0, 1, 0});
  // Pipe 5 is in no section of Tavrel.ini but has a row, so it is listed after the configured
  // pipes, its message unroutable.
  expect(2, 5, {1, 0, 0, 1, 0, 0, 0, 0});
  EXPECT_EQ(j["pipes"][0]["name"], "Main");
  EXPECT_EQ(j["pipes"][0]["account"]["held"], true);
  EXPECT_EQ(j["pipes"][0]["account"]["balance"], 0);
  EXPECT_TRUE(j["pipes"][0]["account"]["balance"].is_number());
  // RFC 3339 with the zone: 2026-12-18T09:00:10+08:00 (or Z-less +00:00).
  EXPECT_TRUE(std::regex_match(j["pipes"][0]["account"]["checked"].get<std::string>(),
                               std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"
                                          "[+-][0-9]{2}:[0-9]{2}")))
      << j["pipes"][0]["account"]["checked"];
  EXPECT_EQ(j["pipes"][0]["account"]["cause"], "insufficient balance");
  EXPECT_EQ(j["pipes"][0]["account"]["gateway_cause"], "HTTP 503");
  EXPECT_TRUE(j["pipes"][0]["account"]["gateway_waiting_since"].is_string());
  EXPECT_TRUE(j["pipes"][1]["account"].is_null());
  EXPECT_EQ(j["stranded"]["total"], 1);
  EXPECT_EQ(j["stranded"]["oldest"][0]["pipe"], 1);
  EXPECT_EQ(j["stranded"]["oldest"][0]["cause"], "[23514] check violated");
  // The totals include the unconfigured pipe: 6 + 1 + 1 queued and one unroutable message from
  // each of the three.
  EXPECT_EQ(j["total"]["queued"], 8);
  EXPECT_EQ(j["total"]["unroutable"], 3);
  Outcome text = Run({"stats"});
  // No worker runs: pipe 1 has none of its one send worker.
  EXPECT_TRUE(Has(text.out,
                  "\nall            8         1         1           3         5         1"
                  "          2         2     0/1      -          -       -\n"));
  EXPECT_TRUE(Has(text.out,
                  "\n1              6         1         1           1         4"
                  "         1          1         2     0/1      -          0    held\n"));
  EXPECT_TRUE(Has(text.out,
                  "pipe 1: the gateway holds its account: insufficient balance (balance 0, read "));
  EXPECT_TRUE(Has(text.out, "pipe 1: waits for its gateway since ")) << text.out;
  EXPECT_TRUE(Has(text.out, "): [23514] check violated\n")) << text.out;
}

}  // namespace
}  // namespace sptavrel::testing
