// A server restart under an open connection, against a server of this test's own (the shared
// one must not go away under other tests).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/db/db.h"
#include "src/common/untpub.h"
#include "src/contracts/host_database.h"

namespace sptavrel::db {
namespace {

// Runs the command through popen and returns its standard output. *status is -1 when the pipe
// could not be opened, otherwise what pclose answers, so 0 means the command ran and exited with
// 0.
std::string Shell(const std::string& cmd, int* status) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    *status = -1;
    return out;
  }
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  *status = pclose(p);
  return out;
}

class DbRestartTest : public ::testing::Test {
 protected:
  // Starts a server in a new temporary folder and takes the connection string from what the script
  // prints. Standard error goes to a log beside the folder, outside the text searched here.
  void SetUp() override {
    char tmpl[] = "/tmp/sptavrel-restart.XXXXXX";
    if (!mkdtemp(tmpl)) GTEST_SKIP() << "no temporary folder";
    dir_ = tmpl;
    int status = 0;
    std::string out = Shell(PgTmp("start") + " 2>" + dir_ + "-start.log", &status);
    auto at = out.find("SPTAVREL_PG='");
    if (status != 0 || at == std::string::npos) {
      std::string why = "scripts/pg-tmp start failed; see " + dir_ + "-start.log";
      // With this variable set, to any value, a failed start fails the test; without it the test
      // is skipped.
      if (std::getenv("SPTAVREL_REQUIRE_PG")) FAIL() << why;
      GTEST_SKIP() << why;
    }
    // Skips the 13 characters of SPTAVREL_PG=' so that the text up to the next quote remains:
    // SPTAVREL_PG='dbname=x' gives dbname=x.
    at += 13;
    conninfo_ = out.substr(at, out.find('\'', at) - at);
    started_ = true;
  }

  void TearDown() override {
    int status = 0;
    // gtest runs TearDown after a skipped or failed SetUp too, so both steps depend on how far
    // SetUp came.
    if (started_) Shell(PgTmp("stop") + " >/dev/null 2>&1", &status);
    if (!dir_.empty()) Shell("rm -rf '" + dir_ + "' '" + dir_ + "-start.log'", &status);
  }

  std::string PgTmp(const char* verb) const {
    return std::string(SPTAVREL_SOURCE_DIR "/scripts/pg-tmp ") + verb + " '" + dir_ + "'";
  }

  std::string dir_, conninfo_;
  bool started_ = false;
};

TEST_F(DbRestartTest, RestartIsALostConnectionAndTheNextCommandConnectsAgain) {
  Connection connection(conninfo_);
  // Connects by itself, leaving an open session for the restart to break. "600" differs from the
  // "0" passed in, so the answer is not just that argument handed back.
  EXPECT_EQ(TDBMgr::GetParameter(connection, "SendLeaseSeconds", "0"), "600");
  int status = 0;
  Shell(PgTmp("restart") + " >/dev/null 2>&1", &status);
  ASSERT_EQ(status, 0);
  try {
    TDBMgr::GetParameter(connection, "SendLeaseSeconds", "0");
    FAIL() << "no error after the restart";
  } catch (const DbError& e) {
    EXPECT_TRUE(TDBErrorType::IsConnectionLost(e.what())) << e.what();
    EXPECT_EQ(std::string(e.what()).rfind("NO CONNECTION TO THE SERVER: ", 0), 0u) << e.what();
  }
  EXPECT_FALSE(connection.Connected());
  EXPECT_EQ(TDBMgr::GetParameter(connection, "SendLeaseSeconds", "0"), "600");
  EXPECT_TRUE(connection.Connected());
}

TEST_F(DbRestartTest, StoppedServerRefusesTheOpenAsALostConnection) {
  Connection connection(conninfo_);
  connection.Open();
  int status = 0;
  Shell(PgTmp("stop") + " >/dev/null 2>&1", &status);
  ASSERT_EQ(status, 0);
  // Set only once the stop has succeeded: after a failed one TearDown still tries to stop the
  // server.
  started_ = false;
  connection.Close();
  try {
    connection.Open();
    FAIL() << "opened a connection to a stopped server";
  } catch (const DbError& e) {
    EXPECT_TRUE(TDBErrorType::IsConnectionLost(e.what())) << e.what();
  }
}

TEST_F(DbRestartTest, AListeningConnectionListensAgainAfterTheServerRestarted) {
  Connection listener(conninfo_);
  // The channel is named before there is a session, so opening the connection has to start the
  // listening.
  listener.Listen(QueueChannel(1));
  listener.Open();
  int status = 0;
  Shell(PgTmp("restart") + " >/dev/null 2>&1", &status);
  ASSERT_EQ(status, 0);
  try {
    listener.WaitForNotification(Millis(10000));
    FAIL() << "the wait did not notice the restart";
  } catch (const DbError& e) {
    EXPECT_TRUE(TDBErrorType::IsConnectionLost(e.what())) << e.what();
  }
  EXPECT_FALSE(listener.WaitForNotification(Millis(50)));  // opened again, listening again
  // The insert must follow the short wait above: PostgreSQL notifies only sessions that are
  // already listening, so an earlier row's notification would be lost.
  Connection writer(conninfo_);
  Query insert(&writer);
  insert.SetSQL(
      "INSERT INTO tsms_send (l_childpipe, c_mobile, c_content) VALUES (1, '13800001111', 'x')");
  insert.Execute();
  std::vector<Notification> got;
  EXPECT_TRUE(listener.WaitForNotification(Millis(10000), &got));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Channel, "sptavrel_queue_1");
}

}  // namespace
}  // namespace sptavrel::db
