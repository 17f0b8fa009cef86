// Commands sent in one exchange (pipeline mode) against a real server: they run in order in the
// transaction they open, a failure stops the rest and says which command it was, a batch sent
// runs while the caller works and its answers come later, and a session that ends or stops
// answering fails the batch as a lost connection and leaves the layer ready for a new session.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "platform/db/db.h"
#include "src/common/untpub.h"
#include "tests/fixtures/pg_fixture.h"

namespace sptavrel::db {
namespace {

using testing::FreshDatabase;

class DbBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fresh_.Available()) return;
    connection_.SetConnectionString(fresh_.ConnInfo());
    // put(p_v): a row of v; a negative v is refused with the SQLSTATE the caller looks for.
    fresh_.Exec(
        "CREATE TABLE public.batch_rows (v integer NOT NULL);"
        "CREATE PROCEDURE public.put(p_v integer, p_note text DEFAULT '') LANGUAGE plpgsql AS $$ "
        "BEGIN IF p_v < 0 THEN RAISE EXCEPTION 'refused %', p_v USING ERRCODE = 'SA001'; END IF; "
        "INSERT INTO public.batch_rows VALUES (p_v); END $$");
  }
  static std::vector<Parameter> Put(int v, const std::string& note = "") {
    StoredProc proc;
    proc.CreateParameter("p_v", DataType::Integer, 10, std::to_string(v));
    proc.CreateParameter("p_note", DataType::String, 20, note);
    return proc.Parameters();
  }
  std::string Rows() {
    return fresh_.Scalar("SELECT string_agg(v::text, ',' ORDER BY v) FROM public.batch_rows");
  }
  // Runs the batch of BEGIN, put(v) for each value and COMMIT; the error's SQLSTATE, "" if none.
  std::string RunPuts(const std::vector<int>& values) {
    batch_.AddStatement("BEGIN");
    for (int v : values) batch_.AddCall("public.put", Put(v));
    batch_.AddStatement("COMMIT");
    try {
      batch_.Run();
      return "";
    } catch (const DbError& e) {
      error_ = e.what();
      return e.SqlState();
    }
  }

  FreshDatabase fresh_;
  Connection connection_;
  Batch batch_{&connection_};
  std::string error_;
};

TEST_F(DbBatchTest, CommandsRunInOrderInOneTransactionAndAreForgottenAfterwards) {
  SPTAVREL_NEED_DB(fresh_);
  EXPECT_EQ(RunPuts({1, 2, 3}), "");
  EXPECT_EQ(batch_.Size(), 0u);
  EXPECT_EQ(Rows(), "1,2,3");
  const int pid = connection_.BackendPid();
  // The second batch runs the statement prepared by the first, on the same session.
  EXPECT_EQ(RunPuts({4, 5}), "");
  EXPECT_EQ(Rows(), "1,2,3,4,5");
  EXPECT_EQ(connection_.BackendPid(), pid);
  EXPECT_EQ(fresh_.Scalar("SELECT count(*) FROM pg_stat_activity a WHERE a.pid = " +
                          std::to_string(pid) + " AND a.xact_start IS NULL"),
            "1");
}

TEST_F(DbBatchTest, AFailedCommandStopsTheRestAndIsNamed) {
  SPTAVREL_NEED_DB(fresh_);
  EXPECT_EQ(RunPuts({1, -2, 3}), "SA001");
  EXPECT_NE(error_.find("refused -2"), std::string::npos) << error_;
  EXPECT_EQ(batch_.FailedAt(), 2u);  // BEGIN, put(1), put(-2)
  // Nothing of the transaction is kept, and it waits for its ROLLBACK like any failed one.
  EXPECT_FALSE(connection_.InTransaction());
  EXPECT_TRUE(connection_.Connected());
  Query rollback(&connection_);
  rollback.SetSQL("ROLLBACK");
  rollback.Execute();
  EXPECT_EQ(Rows(), "");
  EXPECT_EQ(RunPuts({7}), "");
  EXPECT_EQ(Rows(), "7");
}

TEST_F(DbBatchTest, AValueTooLongIsRefusedBeforeAnythingIsSent) {
  SPTAVREL_NEED_DB(fresh_);
  batch_.AddStatement("BEGIN");
  EXPECT_THROW(batch_.AddCall("public.put", Put(1, std::string(21, 'x'))), DbError);
  EXPECT_THROW(batch_.AddCall("public.put; DROP TABLE x", Put(1)), DbError);
  batch_.Clear();
  EXPECT_EQ(RunPuts({1}), "");
  EXPECT_EQ(Rows(), "1");
}

TEST_F(DbBatchTest, ASessionEndedMidBatchFailsItAsALostConnection) {
  SPTAVREL_NEED_DB(fresh_);
  connection_.Open();
  const int pid = connection_.BackendPid();
  batch_.AddStatement("BEGIN");
  batch_.AddCall("public.put", Put(1));
  batch_.AddStatement("SELECT pg_terminate_backend(pg_backend_pid())");
  batch_.AddCall("public.put", Put(2));
  batch_.AddStatement("COMMIT");
  try {
    batch_.Run();
    FAIL() << "the batch succeeded";
  } catch (const DbError& e) {
    EXPECT_TRUE(TDBErrorType::IsConnectionLost(e.what())) << e.what();
  }
  EXPECT_FALSE(connection_.Connected());
  EXPECT_EQ(Rows(), "");
  EXPECT_EQ(RunPuts({3}), "");  // a new session, its statements prepared anew
  EXPECT_NE(connection_.BackendPid(), pid);
  EXPECT_EQ(Rows(), "3");
}

// Sent, the batch runs on the server while the caller works: here it waits for a lock that the
// test holds, and Send has returned all the same. Until its answers are taken the connection
// refuses anything else, rather than mixing another statement's answer into the batch's.
TEST_F(DbBatchTest, ASentBatchRunsWhileTheCallerWorksAndItsAnswersComeWithWait) {
  SPTAVREL_NEED_DB(fresh_);
  Connection blocker;
  blocker.SetConnectionString(fresh_.ConnInfo());
  Query lock(&blocker);
  // Should Send wait for the batch, the server ends this session (and its lock) after 5 s, and
  // its COMMIT below fails.
  for (const char* sql :
       {"BEGIN", "SET LOCAL idle_in_transaction_session_timeout = '5s'",
        "LOCK TABLE public.batch_rows IN SHARE MODE"}) {
    lock.SetSQL(sql);
    lock.Execute();
  }
  batch_.AddStatement("BEGIN");
  batch_.AddCall("public.put", Put(1));
  batch_.AddStatement("COMMIT");
  batch_.Send();
  EXPECT_TRUE(batch_.Sent());
  EXPECT_EQ(Rows(), "") << "the batch's insert waits for the lock";
  Query other(&connection_);
  other.SetSQL("SELECT 1");
  EXPECT_THROW(other.Open(), DbError);
  lock.SetSQL("COMMIT");
  lock.Execute();
  batch_.Wait();
  EXPECT_FALSE(batch_.Sent());
  EXPECT_EQ(Rows(), "1");
  other.Open();  // the connection takes statements again
  EXPECT_EQ(other.FieldAsString("?column?"), "1");
}

// A session the server ended while the connection was idle is told at Send: a caller that went
// on working until Wait would do so on a session it no longer has.
TEST_F(DbBatchTest, ASessionEndedBeforeTheBatchIsSentFailsItsSend) {
  SPTAVREL_NEED_DB(fresh_);
  EXPECT_EQ(RunPuts({1}), "");
  ASSERT_EQ(fresh_.TerminateBackends(), 1);
  batch_.AddStatement("BEGIN");
  batch_.AddCall("public.put", Put(2));
  batch_.AddStatement("COMMIT");
  try {
    batch_.Send();
    FAIL() << "sent on a session the server had ended";
  } catch (const DbError& e) {
    EXPECT_TRUE(TDBErrorType::IsConnectionLost(e.what())) << e.what();
  }
  EXPECT_FALSE(batch_.Sent());
  EXPECT_EQ(RunPuts({3}), "");  // a new session
  EXPECT_EQ(Rows(), "1,3");
}

struct Resume {
  int pid;
  ~Resume() { kill(pid, SIGCONT); }
};

TEST_F(DbBatchTest, AServerThatStopsAnsweringFailsTheBatchWithinTheCallTimeOut) {
  SPTAVREL_NEED_DB(fresh_);
  EXPECT_EQ(RunPuts({1}), "");
  connection_.SetCallTimeout(Millis(300));
  const int pid = connection_.BackendPid();
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  {
    Resume resume{pid};
    EXPECT_EQ(RunPuts({2, 3}), "08006");
    EXPECT_NE(error_.find("no answer from the server within 300 ms"), std::string::npos) << error_;
    EXPECT_EQ(batch_.FailedAt(), 4u);  // no command failed: the exchange did
    EXPECT_FALSE(connection_.Connected());
  }
  EXPECT_EQ(RunPuts({4}), "");
  // The stopped backend had the whole batch already: resumed, it may still run it. What the
  // caller abandoned is in doubt, but whole: both rows or neither.
  const std::string rows = Rows();
  EXPECT_TRUE(rows == "1,4" || rows == "1,2,3,4") << rows;
}

}  // namespace
}  // namespace sptavrel::db
