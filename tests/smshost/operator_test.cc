// smshost as an operator meets it on a fresh install: the home found without --home, every bad
// value of smshost.ini at once, readable connection failures that reach the log, and root taking
// the service's identity.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/db/db.h"
#include "src/contracts/host_database.h"
#include "tests/fixtures/gateway_sim.h"
#include "tests/fixtures/pg_fixture.h"
#include "tests/smshost/smshost_fixture.h"

namespace sptavrel::testing {
namespace {

// Adds a way to start smshost with exactly the arguments given, for tests about how it finds its
// home by itself.
class OperatorTest : public SmshostTest {
 protected:
  // smshost without --home, so that its own default is what counts.
  Outcome RunBare(std::vector<std::string> rest, const EnvVars& env) {
    std::vector<std::string> args = {BuiltProgram("smshost")};
    args.insert(args.end(), rest.begin(), rest.end());
    Process p(args, Out(), Err(), Env(env));
    Outcome o;
    // Output goes to files that are read once the process has ended, so the outcome holds all of
    // it.
    o.code = p.Wait(std::chrono::seconds(30));
    o.out = ReadFile(Out());
    o.err = ReadFile(Err());
    return o;
  }
};

// Counts newlines, so a last line without one is not counted.
size_t Lines(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

TEST_F(OperatorTest, SmshostHomeNamesTheHomeWithoutTheOption) {
  // The database cannot be reached, and pipes must still work: its list comes from the ini files.
  WriteHome("host=/nonexistent dbname=none",
            Pipe(3, "Main", "http://127.0.0.1:1/t", true, false, "u", "p"));
  Outcome o = RunBare({"pipes"}, {{"SMSHOST_HOME", home_.Path()}});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "3,Main\n");
}

TEST_F(OperatorTest, EveryBadValueOfSmshostIniIsRefusedAtOnceEachWithItsLine) {
  WriteFile(home_.Path() + "/smshost.ini",
            "[Database]\n"                // 1
            "ConnectionString=host=/x\n"  // 2
            "[Log]\n"                     // 3
            "Folder=" +
                home_.Path() +
                "/log\n"                  // 4
                "MaxLines=many\n"         // 5
                "[Host]\n"                // 6
                "ArchiveWindowMs=1001\n"  // 7
                "Metrics=somewhere\n"     // 8
                "[Content]\n"             // 9
                "SegmentLength=0\n"       // 10
                "[Advert1]\n"             // 11
                "EndDate=tomorrow\n");    // 12
  // An empty Tavrel.ini is there so that the messages come from smshost.ini alone.
  WriteFile(home_.Path() + "/Tavrel.ini", "");
  Outcome o = Run({"pipes"});
  EXPECT_EQ(o.code, 78);
  for (const char* line :
       {"smshost: smshost.ini:5: [Log] MaxLines: \"many\" is not a whole number\n",
        "smshost: smshost.ini:7: [Host] ArchiveWindowMs: \"1001\" is more than 1000\n",
        "smshost: smshost.ini:8: [Host] Metrics: \"somewhere\" is not HOST:PORT",
        "smshost: smshost.ini:10: [Content] SegmentLength: \"0\" must be 1 or more\n",
        "smshost: smshost.ini:12: [Advert1] EndDate: \"tomorrow\" is not a date yyyy-mm-dd\n"})
    EXPECT_TRUE(Has(o.err, line));
  // Exactly one line for each bad value: no value is reported twice and no summary follows.
  EXPECT_EQ(Lines(o.err), 5u) << o.err;
}

TEST_F(OperatorTest, AMissingServerIsOneReadableLineOnTheTerminalAndInTheLog) {
  WriteHome("host=/nonexistent-socket-folder dbname=none", "");
  Outcome o = Run({"stats"});
  EXPECT_EQ(o.code, 69);
  // The client library's message spans several lines. It has to be folded into one, with a space
  // at the break, and not printed with a visible backslash and n or t, which the searches below
  // rule out.
  EXPECT_EQ(Lines(o.err), 1u) << o.err;
  EXPECT_TRUE(Has(o.err, "No such file or directory Is the server running locally"));
  EXPECT_EQ(o.err.find("\\n"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("\\t"), std::string::npos) << o.err;
  std::string log = LogText();
  EXPECT_TRUE(Has(log, "smshost stats: cannot connect to the database of smshost.ini: "));
  EXPECT_TRUE(Has(log, "Is the server running locally"));
  EXPECT_EQ(log.find("\\n"), std::string::npos) << log;
}

// The package makes /etc/sptavrel root:sptavrel; any user whose primary group names the home's
// group stands in for sptavrel here (postgres, which the test server needs anyway).
TEST_F(OperatorTest, RootOnAHomeOfTheServicesGroupRunsAsTheServicesUser) {
  // The test gives files to another user and lets smshost change its identity, and both need root.
  passwd* pg = getpwnam("postgres");
  if (geteuid() != 0 || pg == nullptr) GTEST_SKIP() << "needs root and the postgres user";
  WriteHome("host=/nonexistent dbname=none",
            Pipe(1, "Main", "http://127.0.0.1:1/t", true, false, "u", "p"));
  ASSERT_EQ(chown(home_.Path().c_str(), 0, pg->pw_gid), 0);
  // With mode 0750 the group may read the home but not write to it, so the service's user can read
  // the ini files there. The log folder has to belong to that user for the log to be created.
  ASSERT_EQ(chmod(home_.Path().c_str(), 0750), 0);
  std::string log_dir = home_.Path() + "/log";
  ASSERT_EQ(mkdir(log_dir.c_str(), 0750), 0);
  ASSERT_EQ(chown(log_dir.c_str(), pg->pw_uid, pg->pw_gid), 0);
  Outcome o = Run({"pipes"});
  EXPECT_EQ(o.code, 0) << o.err;
  struct stat st {};
  ASSERT_EQ(stat((log_dir + "/SmsService.log").c_str(), &st), 0);
  // A new file belongs to the user who creates it, so the owner of the log tells under which
  // identity smshost wrote it.
  EXPECT_EQ(st.st_uid, pg->pw_uid) << "the log was made by another user than the service's";

  // A home of root's group keeps root (and root writes its log only into a folder it trusts).
  ASSERT_EQ(chown(home_.Path().c_str(), 0, 0), 0);
  // The old log must go first: a file that exists keeps its owner when it is appended to, and the
  // check for user 0 would then see the first run's.
  ASSERT_EQ(unlink((log_dir + "/SmsService.log").c_str()), 0);
  ASSERT_EQ(chown(log_dir.c_str(), 0, 0), 0);
  o = Run({"pipes"});
  EXPECT_EQ(o.code, 0) << o.err;
  ASSERT_EQ(stat((log_dir + "/SmsService.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

TEST_F(OperatorTest, AsTheServicesUserRootsCsvFileIsStillRead) {
  passwd* pg = getpwnam("postgres");
  if (geteuid() != 0 || pg == nullptr) GTEST_SKIP() << "needs root and the postgres user";
  FreshDatabase db;
  SPTAVREL_NEED_DB(db);
  WriteHome(db.ConnInfo(), Pipe(1, "Main", "http://127.0.0.1:1/t", true, false, "u", "p"));
  ASSERT_EQ(chown(home_.Path().c_str(), 0, pg->pw_gid), 0);
  ASSERT_EQ(chmod(home_.Path().c_str(), 0750), 0);
  std::string log_dir = home_.Path() + "/log";
  ASSERT_EQ(mkdir(log_dir.c_str(), 0750), 0);
  ASSERT_EQ(chown(log_dir.c_str(), pg->pw_uid, pg->pw_gid), 0);
  ScratchDir mine;  // root's own folder (0700): out of the service user's reach
  WriteFile(mine.File("rows.csv"), "13800001111,a\n13800002222,b\n");
  // The service's user cannot enter the folder of rows.csv, so the file has to be opened with
  // root's rights, although the home makes smshost run as that user.
  Outcome o = Run({"enqueue", "--pipe", "1", "--csv", mine.File("rows.csv")});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM tsms_send"), "2");
}

TEST_F(OperatorTest, EnqueueRefusesBytesTheDatabaseWouldRefuseNamingTheirLine) {
  // With no database to reach, exit code 65 shows that the bytes are checked before a connection
  // is needed.
  WriteHome("host=/nonexistent dbname=none",
            Pipe(1, "Main", "http://127.0.0.1:1/t", true, false, "u", "p"));
  // Lines and fields count from 1, and a header counts as a line. The byte named is the one that
  // starts the bad sequence: 0xC3 is followed by a comma instead of a continuation byte, and 0xE4
  // 0xB8 lacks its third byte.
  struct Case {
    std::string csv, problem;
  } cases[] = {
      {"13800001111,hello\n13800002222,bad\xff!\n", "line 2: field 2 holds byte 0xFF, not UTF-8"},
      {"mobile,text\n13800001111,ok\n1380000\xc3,x\n",
       "line 3: field 1 holds byte 0xC3, not UTF-8"},
      {std::string("13800001111,\"two\nlines\0 and a NUL\"\n", 38),
       "line 2: field 2 holds a NUL byte"},
      {"13800001111,\xe4\xb8\n", "line 1: field 2 holds byte 0xE4, not UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problem);
    WriteFile(home_.File("rows.csv"), c.csv);
    Outcome o = Run({"enqueue", "--pipe", "1", "--csv", home_.File("rows.csv")});
    EXPECT_EQ(o.code, 65);
    EXPECT_TRUE(Has(o.err, "smshost: " + c.problem + "\n"));
    EXPECT_TRUE(Has(o.err, "nothing was queued"));
  }
  Outcome one = Run({"enqueue", "--pipe", "1", "--mobile", "13800001111", "--text", "a\xff"});
  EXPECT_EQ(one.code, 65);
  // Bytes are counted from 1 as well: a is byte 1 and 0xFF is byte 2.
  EXPECT_TRUE(Has(one.err, "the text holds byte 0xFF, not UTF-8 (byte 2)"));
}

TEST_F(OperatorTest, EnqueueWakesItsPipesListeners) {
  FreshDatabase db;
  SPTAVREL_NEED_DB(db);
  WriteHome(db.ConnInfo(), Pipe(1, "Main", "http://127.0.0.1:1/t", true, false, "u", "p"));
  db::Connection listener(db.ConnInfo());
  // PostgreSQL delivers a notification to sessions that are already listening, so the listener
  // must be open before the first enqueue.
  listener.Listen(QueueChannel(1));
  listener.Open();
  Outcome o = Run({"enqueue", "--pipe", "1", "--mobile", "13800001111", "--text", "hi"});
  ASSERT_EQ(o.code, 0) << o.err;
  std::vector<db::Notification> got;
  EXPECT_TRUE(listener.WaitForNotification(Millis(10000), &got));
  WriteFile(home_.File("rows.csv"), "13800001111,a\n13800002222,b\n13800003333,c\n");
  o = Run({"enqueue", "--pipe", "1", "--csv", home_.File("rows.csv")});
  ASSERT_EQ(o.code, 0) << o.err;
  // The same vector is passed to both waits and collects their notifications, hence the 2 below.
  EXPECT_TRUE(listener.WaitForNotification(Millis(10000), &got));
  ASSERT_EQ(got.size(), 2u);
  // The payload is the number of messages queued. A CSV file sends one notification for all its
  // rows, not one for each.
  EXPECT_EQ(got[0].Payload, "1");
  EXPECT_EQ(got[1].Payload, "3");
}

}  // namespace
}  // namespace sptavrel::testing
