// smshost as operators run it: a real process, a real database and the gateway simulator.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/protect/protect.h"
#include "tests/fixtures/gateway_sim.h"
#include "tests/fixtures/pg_fixture.h"
#include "tests/smshost/smshost_fixture.h"

namespace sptavrel::testing {
namespace {

// The list comes from Tavrel.ini alone: the connection string leads nowhere, and the command still
// has to end with 0.
TEST_F(SmshostTest, PipesPrintsThePipeListOfTavrelIni) {
  WriteHome("host=/nonexistent dbname=none",
            Pipe(1, "Main", "http://127.0.0.1:1/t", true, false, "u", "p") +
                Pipe(4, "A,B;C", "http://127.0.0.1:1/t", false, true, "u", "p") + "[Other]\nX=1\n");
  Outcome o = Run({"pipes"});
  EXPECT_EQ(o.code, 0) << o.err;
  // A comma parts number from name and a semicolon parts one pipe from the next, so both
  // characters are dropped from a name: "A,B;C" comes out as ABC. The section [Other] adds no
  // entry.
  EXPECT_EQ(o.out, "1,Main;4,ABC\n");
}

TEST_F(SmshostTest, MissingSettingNamesFileSectionAndKey) {
  // Written by hand because WriteHome puts a connection string into the file, and here that key
  // has to be absent.
  WriteFile(home_.Path() + "/smshost.ini", "[Log]\nFolder=log\n");
  Outcome o = Run({"pipes"});
  EXPECT_EQ(o.code, 78);
  EXPECT_NE(o.err.find("smshost.ini: [Database] ConnectionString"), std::string::npos) << o.err;
}

TEST_F(SmshostTest, BadNumberNamesFileSectionAndKey) {
  // The connection string is present, so the refusal can only come from MaxLines. A malformed
  // value ends with the same code as a missing one.
  WriteFile(home_.Path() + "/smshost.ini",
            "[Database]\nConnectionString=host=/x\n[Log]\nMaxLines=many\n");
  Outcome o = Run({"pipes"});
  EXPECT_EQ(o.code, 78);
  EXPECT_NE(o.err.find("[Log] MaxLines: \"many\" is not a whole number"), std::string::npos)
      << o.err;
}

TEST_F(SmshostTest, MissingDatabaseGivesClearMessageAndExitCode) {
  // connect_timeout bounds the attempt to about 2 s should the port not refuse at once.
  WriteHome("host=127.0.0.1 port=1 dbname=none connect_timeout=2", "");
  Outcome o = Run({"run"});
  // Differs from the 78 of a bad setting, so a caller can tell an unreachable database from a
  // wrong smshost.ini.
  EXPECT_EQ(o.code, 69);
  EXPECT_NE(o.err.find("cannot connect to the database"), std::string::npos) << o.err;
}

TEST_F(SmshostTest, VersionAnswersOneForCurrentPackagesAndZeroForOldOnes) {
  FreshDatabase db;
  SPTAVREL_NEED_DB(db);
  WriteHome(db.ConnInfo(), "");
  Outcome fresh = Run({"version"});
  EXPECT_EQ(fresh.code, 0) << fresh.err;
  EXPECT_EQ(fresh.out, "1\n");
  // Replaces the procedure in this test's own database, so the second run meets a package dated
  // 20140625, one day short of the 20140626 that the log line asks for.
  db.Exec(
      "CREATE OR REPLACE PROCEDURE pkg_sms_send.getpublisheddate(OUT p_publisheddate text) "
      "LANGUAGE plpgsql AS $$ BEGIN p_publisheddate := '20140625'; END $$");
  Outcome old = Run({"version"});
  EXPECT_EQ(old.code, 1);
  EXPECT_EQ(old.out, "0\n");
  EXPECT_NE(LogText().find("要求pkg_sms_send的版本为20140626当前pkg_sms_send的版本为20140625"),
            std::string::npos);
}

TEST_F(SmshostTest, RunUntilDrainedSendsArchivesAndCollectsEveryStatus) {
  FreshDatabase db;
  SPTAVREL_NEED_DB(db);
  GatewaySim sim({"--account", "u1:p1:100000", "--status-delay-ms", "0"});
  WriteHome(db.ConnInfo(), Pipe(1, "Main", sim.Url(), true, true, "u1", "p1"));
  const int kMessages = 40;
  for (int i = 0; i < kMessages; ++i) {
    // The numbers run from 13800001000 to 13800001039, one for each message. The text mixes
    // Chinese with an apostrophe, which would break SQL put together without quoting.
    Outcome e = Run({"enqueue", "--pipe", "1", "--mobile", "1380000" + std::to_string(1000 + i),
                     "--text", "消息 " + std::to_string(i) + " it's here"});
    ASSERT_EQ(e.code, 0) << e.err;
  }
  // The host's own limit of 120 s is below the 150 s the fixture waits, so a run that cannot drain
  // ends with its own exit code and not with the fixture's -1.
  Outcome o = Run({"run", "--until-drained", "--timeout", "120"}, 150);
  EXPECT_EQ(o.code, 0) << o.err << o.out;
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM tsms_send"), "0");
  // The archive is keyed by serial number and order, so distinct serial numbers count messages,
  // not rows. With the 40 DELIVRD rows expected below, this means one row for each message.
  EXPECT_EQ(db.Scalar("SELECT count(DISTINCT l_serialno) FROM tsms_sent"),
            std::to_string(kMessages));
  // '-99999-' marks a row whose status has not been collected yet.
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM tsms_sent WHERE c_sprptcode = '-99999-'"), "0");
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM tsms_sent WHERE c_sprptcode = 'DELIVRD'"),
            std::to_string(kMessages));
  Outcome s = Run({"stats", "--json"});
  ASSERT_EQ(s.code, 0) << s.err;
  EXPECT_EQ(nlohmann::json::parse(s.out)["total"]["delivered"], kMessages) << s.out;
}

TEST_F(SmshostTest, SigtermInTheMiddleOfARunStopsInOrder) {
  FreshDatabase db;
  SPTAVREL_NEED_DB(db);
  // The latency slows the sending, so that the signal can arrive while part of the 1000 messages
  // is still queued.
  GatewaySim sim({"--account", "u1:p1:100000", "--latency-ms", "20"});
  WriteHome(db.ConnInfo(), Pipe(1, "Main", sim.Url(), true, true, "u1", "p1"));
  db.Exec(
      "INSERT INTO tsms_send (l_pipe, l_childpipe, c_mobile, c_content, l_carrier) "
      "SELECT 44, 1, '1380000' || g, 'text ' || g, 0 FROM generate_series(1000, 1999) g");
  // Started as a Process because Run returns only after the program has ended, and the signal has
  // to reach it while it works.
  Process p(Cmd({"run"}), Out(), Err(), Env());
  // Wait until some segments are archived, then stop it like a service manager does.
  for (int i = 0; i < 300 && db.Scalar("SELECT count(*) FROM tsms_sent") == "0"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  p.Signal(SIGTERM);
  // 0 means the host handled SIGTERM and left by itself; a process killed by the signal would give
  // -2.
  EXPECT_EQ(p.Wait(std::chrono::seconds(60)), 0) << ReadFile(Err());
  std::string log = LogText();
  EXPECT_NE(log.find("smshost: stopping the workers"), std::string::npos);
  EXPECT_NE(log.find("Tavrel短信通道1发送线程1退出"), std::string::npos);
  EXPECT_NE(log.find("Tavrel通道1状态线程退出"), std::string::npos);
  // Every message is either still queued or archived, never half done.
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM tsms_send s WHERE EXISTS "
                      "(SELECT 1 FROM tsms_sent a WHERE a.l_serialno = s.l_serialno)"),
            "0");
}

TEST_F(SmshostTest, UntilDrainedEndsWhenTheStatusWorkerHasEndedWithStatusesLeft) {
  FreshDatabase db;
  SPTAVREL_NEED_DB(db);
  GatewaySim sim({"--account", "u1:p1:100000", "--account", "u2:p2:100000"});
  // Pipe 2 collects statuses with a password the gateway refuses, so its worker ends at once.
  WriteHome(db.ConnInfo(), Pipe(1, "Main", sim.Url(), true, false, "u1", "p1") +
                               Pipe(2, "Status", sim.Url(), false, true, "u2", "wrong"));
  // Pipe 1 sends but collects no statuses, so the status of this message stays outstanding.
  Outcome e = Run({"enqueue", "--pipe", "1", "--mobile", "13800001000", "--text", "hello"});
  ASSERT_EQ(e.code, 0) << e.err;
  auto started = std::chrono::steady_clock::now();
  Outcome o = Run({"run", "--until-drained", "--timeout", "100"}, 120);
  EXPECT_EQ(o.code, 1) << o.err << o.out;
  // Well under the 100 s of --timeout, which shows that the run gave up by itself and did not just
  // run out of time.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  EXPECT_NE(LogText().find("the status worker has ended with statuses still to collect"),
            std::string::npos);
  // The message did go out; the failure code is about its status only.
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM tsms_send"), "0");
}

// A machine key that others can read is refused: the worker that needs the password says so
// with the file and its mode, and signs in with no password rather than with that key's.
TEST_F(SmshostTest, AMachineKeyOpenToOthersIsRefusedWithItsPathAndMode) {
  FreshDatabase db;
  SPTAVREL_NEED_DB(db);
  GatewaySim sim({"--account", "u1:p1:100000"});
  const std::string key = home_.Path() + "/machine.key";
  ::setenv("SPTAVREL_KEYFILE", key.c_str(), 1);
  // Protect runs inside the test process, so the variable has to name the home's key file during
  // this call. It is removed afterwards so that nothing later in this process picks it up.
  const std::string stored = protect::Protect("p1");
  ::unsetenv("SPTAVREL_KEYFILE");
  // Has to follow Protect: the file must exist by now, and a key already open to others would be
  // refused.
  ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
  // The stored password is the right one for u1, so a failed sign-in can only come from the
  // refused key.
  WriteHome(db.ConnInfo(), Pipe(1, "Main", sim.Url(), true, false, "u1", stored));
  ASSERT_EQ(Run({"enqueue", "--pipe", "1", "--mobile", "13800001000", "--text", "x"}).code, 0);
  // The worker is started again twice, meets the same refusal, and the run gives up.
  Outcome o =
      Run({"run", "--until-drained", "--timeout", "60"}, 90, "", {{"SPTAVREL_KEYFILE", key}});
  // With pauses of 5 s and 10 s before the two restarts, the third end comes after roughly 15 s,
  // well inside the limit of 60 s.
  EXPECT_EQ(o.code, 1) << o.err << o.out;
  const std::string log = LogText();
  const std::string refused =
      "Tavrel短信通道1短信发送线程1保存的密码无法解开，请在设置中重新输入密码："
      "the stored password cannot be opened: the machine key " +
      key + " has mode 0644, open to group or others";
  EXPECT_NE(log.find(refused), std::string::npos) << log;
  EXPECT_NE(log.find("获取用户信息出错: wrong password."), std::string::npos) << log;
}

}  // namespace
}  // namespace sptavrel::testing
