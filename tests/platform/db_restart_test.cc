// A server restart under an open connection, against a server of this test's own (the shared
// one must not go away under other tests).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/db/db.h"
#include "src/common/untpub.h"
#include "tests/fixtures/own_server.h"

namespace sptavrel::db {
namespace {

class DbRestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.Start()) {
      if (std::getenv("SPTAVREL_REQUIRE_PG")) FAIL() << server_.Why();
      GTEST_SKIP() << server_.Why();
    }
    conninfo_ = server_.ConnInfo();
  }

  testing::OwnServer server_;
  std::string conninfo_;
};

TEST_F(DbRestartTest, RestartIsALostConnectionAndTheNextCommandConnectsAgain) {
  Connection connection(conninfo_);
  EXPECT_EQ(TDBMgr::GetParameter(connection, "SendLeaseSeconds", "0"), "600");
  ASSERT_TRUE(server_.Run("restart"));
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
  ASSERT_TRUE(server_.Run("stop"));
  connection.Close();
  try {
    connection.Open();
    FAIL() << "opened a connection to a stopped server";
  } catch (const DbError& e) {
    EXPECT_TRUE(TDBErrorType::IsConnectionLost(e.what())) << e.what();
  }
}

}  // namespace
}  // namespace sptavrel::db
