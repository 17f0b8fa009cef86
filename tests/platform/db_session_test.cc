// The data-access layer's bounds and sessions against a real server: a backend stopped with
// SIGSTOP (a server that accepts and never answers), a stop request during a long statement, the
// session settings made again after every reconnection.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "platform/db/db.h"
#include "src/common/untpub.h"
#include "tests/fixtures/pg_fixture.h"

namespace sptavrel::db {
namespace {

using testing::FreshDatabase;

class DbSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (fresh_.Available()) connection_.SetConnectionString(fresh_.ConnInfo());
  }
  std::string Scalar(const std::string& sql) {
    Query q(&connection_);
    q.SetSQL(sql);
    q.Open();
    return q.FieldAsString("v");
  }
  // Runs `sql` and returns the error's text ("" when it succeeded).
  std::string ErrorOf(const std::string& sql) {
    try {
      Scalar(sql);
      return "";
    } catch (const DbError& e) {
      return e.what();
    }
  }

  FreshDatabase fresh_;
  Connection connection_;
};

// Resumes a stopped backend whatever the test's outcome, so the server can drop the database.
struct Resume {
  int pid;
  ~Resume() { kill(pid, SIGCONT); }
};

TEST_F(DbSessionTest, AServerThatStopsAnsweringFailsTheCallAsALostConnection) {
  SPTAVREL_NEED_DB(fresh_);
  connection_.SetCallTimeout(Millis(300));
  connection_.Open();
  const int pid = connection_.BackendPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  Resume resume{pid};
  const std::string error = ErrorOf("SELECT 1 AS v");
  EXPECT_NE(error.find("no answer from the server within 300 ms"), std::string::npos) << error;
  EXPECT_TRUE(TDBErrorType::IsConnectionLost(error));
  EXPECT_FALSE(connection_.Connected());
  // The next command opens a new session.
  EXPECT_EQ(Scalar("SELECT 2 AS v"), "2");
  EXPECT_NE(connection_.BackendPid(), pid);
}

TEST_F(DbSessionTest, AStopRequestEndsTheWaitForALongStatement) {
  SPTAVREL_NEED_DB(fresh_);
  std::atomic<bool> stop{false};
  connection_.SetInterrupt(&stop);
  connection_.Open();
  std::thread stopper([&] {
    while (fresh_.Scalar("SELECT count(*) FROM pg_stat_activity WHERE query LIKE "
                         "'SELECT pg_sleep(60)%'") == "0")
      std::this_thread::sleep_for(Millis(10));
    stop = true;
  });
  const std::string error = ErrorOf("SELECT pg_sleep(60) AS v");
  stopper.join();
  EXPECT_NE(error.find("abandoned: a stop was asked"), std::string::npos) << error;
  EXPECT_FALSE(connection_.Connected());
}

TEST_F(DbSessionTest, SessionSettingsAreMadeAgainAfterEveryReconnection) {
  SPTAVREL_NEED_DB(fresh_);
  connection_.SetSessionSettings(
      {{"application_name", "sptavrel 10.0.0.1 pipe 1 worker 2"}, {"sptavrel.instance", "abc"}});
  connection_.Open();
  const int first = connection_.BackendPid();
  EXPECT_EQ(Scalar("SELECT current_setting('sptavrel.instance') AS v"), "abc");
  EXPECT_EQ(fresh_.Scalar("SELECT (extract(epoch FROM backend_start) * 1000000)::bigint "
                          "FROM pg_stat_activity WHERE pid = " +
                          std::to_string(first)),
            std::to_string(connection_.BackendStartMicros()));
  fresh_.TerminateBackends();
  EXPECT_TRUE(TDBErrorType::IsConnectionLost(ErrorOf("SELECT 1 AS v")));
  EXPECT_EQ(Scalar("SELECT current_setting('application_name') AS v"),
            "sptavrel 10.0.0.1 pipe 1 worker 2");
  EXPECT_EQ(Scalar("SELECT current_setting('sptavrel.instance') AS v"), "abc");
  EXPECT_NE(connection_.BackendPid(), first);
}

TEST_F(DbSessionTest, BoundsAreDefaultsTheConnectionStringMayOverride) {
  SPTAVREL_NEED_DB(fresh_);
  connection_.SetConnectionString(fresh_.ConnInfo() +
                                  " keepalives_idle=7 options='-c work_mem=5MB'");
  EXPECT_EQ(Scalar("SELECT current_setting('work_mem') AS v"), "5MB");
  // Its own options are kept beside the ones the layer always adds.
  EXPECT_EQ(Scalar("SELECT current_setting('DateStyle') AS v"), "ISO, YMD");
}

// Each statement is prepared once per session and run by name after that; a new session (after a
// reconnection) prepares it again, and so does a session whose statement no longer fits the
// database (db/ loaded again with another result type).
TEST_F(DbSessionTest, StatementsArePreparedOncePerSessionAndAgainWhenTheyNoLongerFit) {
  SPTAVREL_NEED_DB(fresh_);
  fresh_.Exec("CREATE FUNCTION public.probe(p_n integer) RETURNS TABLE (v integer) "
              "LANGUAGE sql AS $$ SELECT p_n $$");
  auto call = [&](int n) {
    StoredProc proc(&connection_, "public.probe");
    proc.CreateParameter("p_n", DataType::Integer, 10, std::to_string(n));
    proc.Open();
    return proc.FieldAsString("v");
  };
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(call(n), std::to_string(n));
  EXPECT_EQ(Scalar("SELECT count(*) AS v FROM pg_prepared_statements "
                   "WHERE statement LIKE 'SELECT * FROM public.probe(%'"),
            "1");
  fresh_.Exec("DROP FUNCTION public.probe(integer); CREATE FUNCTION public.probe(p_n integer) "
              "RETURNS TABLE (v text) LANGUAGE sql AS $$ SELECT 'n' || p_n $$");
  EXPECT_EQ(call(6), "n6");
  fresh_.TerminateBackends();
  EXPECT_THROW(call(7), DbError);  // the broken session's call
  EXPECT_EQ(call(8), "n8");        // a new session, prepared anew
}

}  // namespace
}  // namespace sptavrel::db
