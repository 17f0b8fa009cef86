// The archive records of a window of segments against a real PostgreSQL server: committed
// together, none seen before the commit; a session lost in the middle, or another sender's
// record among them, costs no record and makes none twice.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "src/contracts/gateway_replies.h"
#include "src/ledger/segment_archiver.h"
#include "tests/send/send_rig.h"

namespace sptavrel {
namespace {

using testing::ClockPump;
using testing::SendRig;

class ArchiveWindowTest : public ::testing::Test {
 protected:
  ArchiveWindowTest() : rig(std::vector<std::string>{}) {}
  void SetUp() override {
    SPTAVREL_NEED_DB(rig.db);
    connection = std::make_unique<db::Connection>(rig.db.ConnInfo());
    connection->Open();
    const std::string conninfo = rig.db.ConnInfo();
    reconnector = std::make_unique<DbReconnector>(
        DbReconnector::Context{connection.get(), [conninfo] { return conninfo; }, rig.host->ctx.Log,
                               "back", &stop, nullptr, nullptr},
        rig.clock);
    archiver = std::make_unique<SegmentArchiver>(
        SegmentArchiver::Context{connection.get(), reconnector.get(), 1, 1, rig.host->ctx.Log,
                                 &stop, nullptr},
        rig.clock);
    for (int64_t serial = 1; serial <= 3; ++serial)
      rig.Enqueue(serial, 1, "1380000000" + std::to_string(serial), "m" + std::to_string(serial));
  }

  static ArchivedSegment Segment(int64_t serial) {
    ArchivedSegment s;
    s.Last = true;
    s.Serial = serial;
    s.Order = 1;
    s.Content = "m" + std::to_string(serial);
    s.User = "tester";
    s.Result = OutcomeOfReply("success;0;REF" + std::to_string(serial));
    return s;
  }
  std::string References() {
    return rig.db.Scalar(
        "SELECT string_agg(l_serialno || '=' || c_spseq1, ',' ORDER BY l_serialno) FROM tsms_sent");
  }

  SendRig rig;
  std::atomic<bool> stop{false};
  std::unique_ptr<db::Connection> connection;
  std::unique_ptr<DbReconnector> reconnector;
  std::unique_ptr<SegmentArchiver> archiver;
};

TEST_F(ArchiveWindowTest, ItsRecordsAreCommittedTogether) {
  for (int64_t serial = 1; serial <= 3; ++serial) archiver->Start(Segment(serial));
  EXPECT_FALSE(archiver->Due());
  EXPECT_EQ(rig.ArchiveCount(), 0) << "another session saw records before the commit";
  rig.clock.Advance(SegmentArchiver::kWindowSpan);
  EXPECT_TRUE(archiver->Due());
  const std::vector<ArchiveOutcome> outcomes = archiver->Commit(nullptr);
  EXPECT_EQ(outcomes, std::vector<ArchiveOutcome>(3, ArchiveOutcome::Archived));
  EXPECT_FALSE(archiver->Reconnected());
  EXPECT_FALSE(archiver->Open());
  EXPECT_EQ(References(), "1=REF1,2=REF2,3=REF3");
  EXPECT_EQ(rig.QueueCount(), 0);
}

// The window's records are one statement on the server, not one call per segment, and its values
// are cut to their fields as a record made on its own would be.
TEST_F(ArchiveWindowTest, ItsRecordsAreOneStatementWithTheirValuesCutToTheirFields) {
  rig.db.Exec(
      "CREATE TABLE t_statements (n integer NOT NULL); INSERT INTO t_statements VALUES (0);"
      "CREATE FUNCTION t_count() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "UPDATE t_statements SET n = n + 1; RETURN NULL; END $$;"
      "CREATE TRIGGER t_count AFTER INSERT ON tsms_sent FOR EACH STATEMENT "
      "EXECUTE FUNCTION t_count()");
  ArchivedSegment longer = Segment(2);
  longer.Content = std::string(2100, 'c');
  longer.User = std::string(60, 'u');
  longer.AdvertText = std::string(4100, 'a');
  ArchivedSegment refused = Segment(3);
  refused.Result = OutcomeOfReply("fail;" + std::string(250, 'x'));
  archiver->Start(Segment(1));
  archiver->Start(longer);
  archiver->Start(refused);
  EXPECT_EQ(archiver->Commit(nullptr), std::vector<ArchiveOutcome>(3, ArchiveOutcome::Archived));
  EXPECT_EQ(rig.db.Scalar("SELECT n FROM t_statements"), "1");
  EXPECT_EQ(rig.db.Scalar("SELECT length(c_content) || ',' || length(c_user) || ',' || "
                          "length(c_adcontent) FROM tsms_sent WHERE l_serialno = 2"),
            "2000,50,4000");
  EXPECT_EQ(rig.db.Scalar("SELECT length(c_casue) || c_spstatus FROM tsms_sent WHERE "
                          "l_serialno = 3"),
            "2001");
  EXPECT_EQ(rig.QueueCount(), 0);
}

TEST_F(ArchiveWindowTest, AFullWindowIsDue) {
  rig.db.Exec(
      "INSERT INTO tsms_send (l_serialno, l_pipe, l_childpipe, c_mobile, c_content) "
      "SELECT g, 44, 1, '13800000000', 'x' FROM generate_series(10, 200) g");
  for (size_t i = 0; i + 1 < SegmentArchiver::kWindowSegments; ++i) {
    archiver->Start(Segment(static_cast<int64_t>(10 + i)));
    ASSERT_FALSE(archiver->Due()) << i;
  }
  archiver->Start(Segment(static_cast<int64_t>(10 + SegmentArchiver::kWindowSegments)));
  EXPECT_TRUE(archiver->Due());
  EXPECT_EQ(archiver->Commit(nullptr).size(), SegmentArchiver::kWindowSegments);
  EXPECT_EQ(rig.ArchiveCount(), static_cast<int>(SegmentArchiver::kWindowSegments));
}

// Without a span each record is due as soon as it is started: committed before the next send.
TEST_F(ArchiveWindowTest, AWindowWithoutASpanIsDueAtOnce) {
  SegmentArchiver at_once(SegmentArchiver::Context{connection.get(), reconnector.get(), 1, 1,
                                                   rig.host->ctx.Log, &stop, nullptr, Millis(0)},
                          rig.clock);
  at_once.Start(Segment(1));
  EXPECT_TRUE(at_once.Due());
  EXPECT_EQ(at_once.Commit(nullptr), std::vector<ArchiveOutcome>{ArchiveOutcome::Archived});
  EXPECT_EQ(References(), "1=REF1");
}

// The server ends the session between two records: the transaction went with it, and every
// record is made again on a new session, each once.
TEST_F(ArchiveWindowTest, ASessionLostMidWindowMakesEveryRecordOnce) {
  ClockPump pump(rig.clock);
  archiver->Start(Segment(1));
  archiver->Start(Segment(2));
  rig.db.Exec("SELECT pg_terminate_backend(" + std::to_string(connection->BackendPid()) + ")");
  archiver->Start(Segment(3));
  rig.clock.Advance(SegmentArchiver::kWindowSpan);
  ASSERT_TRUE(archiver->Due());
  int journal_syncs = 0;
  const std::vector<ArchiveOutcome> outcomes = archiver->Commit([&] { ++journal_syncs; });
  EXPECT_EQ(outcomes, std::vector<ArchiveOutcome>(3, ArchiveOutcome::Archived));
  EXPECT_EQ(journal_syncs, 1);
  EXPECT_TRUE(archiver->Reconnected());
  EXPECT_EQ(References(), "1=REF1,2=REF2,3=REF3");
  EXPECT_EQ(rig.QueueCount(), 0);
}

// A record in the middle is another sender's: the window is rolled back and the records are
// made one by one, the other sender's told apart.
TEST_F(ArchiveWindowTest, AnotherSendersRecordAmongThemIsTheOnlyDuplicate) {
  rig.db.Exec(
      "INSERT INTO tsms_sent (l_serialno, l_order, l_pipe, l_childpipe, c_spseq1) "
      "VALUES (2, 1, 44, 1, 'OTHER')");
  for (int64_t serial = 1; serial <= 3; ++serial) archiver->Start(Segment(serial));
  // Nothing reaches the server before the commit: the duplicate is met there.
  EXPECT_FALSE(connection->InTransaction());
  const std::vector<ArchiveOutcome> outcomes = archiver->Commit(nullptr);
  EXPECT_EQ(outcomes,
            (std::vector<ArchiveOutcome>{ArchiveOutcome::Archived, ArchiveOutcome::Duplicate,
                                         ArchiveOutcome::Archived}));
  EXPECT_FALSE(archiver->Reconnected());
  EXPECT_EQ(References(), "1=REF1,2=OTHER,3=REF3");
  EXPECT_EQ(rig.Logged("duplicate submission: segment 1 of message 2"), 1);
  // Nothing of the window is left open on the session.
  EXPECT_FALSE(connection->InTransaction());
}

// A window whose session was reopened silently (the connection broke and a statement opened it
// again) is not committed as if it held the records.
TEST_F(ArchiveWindowTest, AWindowIsNotCommittedOnAnotherSession) {
  ClockPump pump(rig.clock);
  archiver->Start(Segment(1));
  archiver->Start(Segment(2));
  connection->Close();
  EXPECT_FALSE(connection->InTransaction());
  const std::vector<ArchiveOutcome> outcomes = archiver->Commit(nullptr);
  EXPECT_EQ(outcomes, std::vector<ArchiveOutcome>(2, ArchiveOutcome::Archived));
  EXPECT_TRUE(archiver->Reconnected());
  EXPECT_EQ(References(), "1=REF1,2=REF2");
}

// A stop asked while the database is away: nothing is archived and every record is told stopped.
TEST_F(ArchiveWindowTest, AStopWhileTheDatabaseIsAwayLeavesEveryRecordStopped) {
  ClockPump pump(rig.clock);
  archiver->Start(Segment(1));
  archiver->Start(Segment(2));
  rig.db.Exec("SELECT pg_terminate_backend(" + std::to_string(connection->BackendPid()) + ")");
  rig.AllowConnections(false);
  stop = true;
  const std::vector<ArchiveOutcome> outcomes = archiver->Commit(nullptr);
  EXPECT_EQ(outcomes, std::vector<ArchiveOutcome>(2, ArchiveOutcome::Stopped));
  rig.AllowConnections(true);
  EXPECT_EQ(rig.ArchiveCount(), 0);
  EXPECT_EQ(rig.QueueCount(), 3);
}

}  // namespace
}  // namespace sptavrel
