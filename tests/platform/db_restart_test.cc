// A server restart under an open connection, against a server of this test's own (the shared
// one must not go away under other tests).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/db/db.h"
#include "src/common/untpub.h"
#include "src/contracts/host_database.h"
#include "tests/fixtures/own_server.h"

namespace sptavrel::db {
namespace {

class DbRestartTest : public ::testing::Test {
 protected:
  void SetUp() override { SPTAVREL_NEED_OWN_SERVER(server_); }

  testing::OwnServer server_;
  const std::string& conninfo_ = server_.ConnInfo();
};

TEST_F(DbRestartTest, RestartIsALostConnectionAndTheNextCommandConnectsAgain) {
  Connection connection(conninfo_);
  EXPECT_EQ(TDBMgr::GetParameter(connection, "SendLeaseSeconds", "0"), "600");
  ASSERT_TRUE(server_.Restart());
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
  ASSERT_TRUE(server_.Stop());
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
  listener.Listen(QueueChannel(1));
  listener.Open();
  ASSERT_TRUE(server_.Restart());
  try {
    listener.WaitForNotification(Millis(10000));
    FAIL() << "the wait did not notice the restart";
  } catch (const DbError& e) {
    EXPECT_TRUE(TDBErrorType::IsConnectionLost(e.what())) << e.what();
  }
  EXPECT_FALSE(listener.WaitForNotification(Millis(50)));  // opened again, listening again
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
