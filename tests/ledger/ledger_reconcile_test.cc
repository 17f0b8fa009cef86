// Exactly once across a failover: a standby promoted before it got the primary's last commits
// has lost the archive rows of segments a worker sent, and their queue rows are there again as if
// never sent. The journal keeps settled segments for ReconcileMinutes; after every reconnection,
// and before any fetch of the process hands such a row out again, they are checked against the
// archive and the missing ones archived again from the journal, never sent again.
//
// The failover is played on the one server: the archive rows of the lost commits are deleted,
// their queue rows put back free (as the standby last saw them), and every session is cut.
#include <gtest/gtest.h>

#include <string>

#include "tests/ledger/ledger_rig.h"

namespace sptavrel {
namespace {

using testing::LedgerRig;

class LedgerReconcileTest : public ::testing::Test {
 protected:
  void SetUp() override { SPTAVREL_NEED_DB(rig.db); }

  // Messages first..last, archived by `worker`.
  void Settle(testing::LedgerWorker& worker, int64_t first, int64_t last) {
    rig.Queue(first, static_cast<int>(last - first + 1));
    for (const testing::Fetched& m : worker.Fetch()) ASSERT_EQ(worker.Send(m).Then, Step::Next);
    ASSERT_EQ(worker.Ledger().Commit(), Step::Next);
    ASSERT_EQ(rig.ArchiveRows(last), 1);
  }
  // The archive loses messages first..last, their queue rows come back free; with `cut`, every
  // session is cut as a failover cuts them.
  void LoseToFailover(int64_t first, int64_t last, bool cut = true) {
    const std::string range = std::to_string(first) + " AND " + std::to_string(last);
    rig.db.Exec("DELETE FROM tsms_sent WHERE l_serialno BETWEEN " + range);
    rig.Queue(first, static_cast<int>(last - first + 1));
    if (cut) rig.db.TerminateBackends();
  }

  LedgerRig rig;
};

TEST_F(LedgerReconcileTest, AfterAReconnectionTheLostRecordsAreArchivedAgainNotSent) {
  auto worker = rig.Worker();
  Settle(*worker, 1, 3);
  LoseToFailover(1, 3);
  EXPECT_TRUE(worker->Fetch().empty()) << "archived again before the fetch";
  EXPECT_TRUE(rig.ExactlyOnce(1, 3));
  EXPECT_EQ(rig.ArchiveColumn(2, "c_spseq1"), "R2") << "with the gateway's own reference";
  EXPECT_EQ(rig.ArchiveColumn(2, "c_sprptcode"), "-99999-") << "its status still collected";
  EXPECT_EQ(rig.Logged("the archive lacked 3 segments this journal had archived"), 1) << rig.Log();
}

// Another worker of the process reconnects first and is handed the rows: it leaves them, since a
// journal of the process keeps them settled, until that journal's worker archived them again.
TEST_F(LedgerReconcileTest, AnotherWorkerLeavesWhatAJournalOfTheProcessSettled) {
  auto first = rig.Worker(1);
  auto second = rig.Worker(2);
  Settle(*first, 1, 2);
  LoseToFailover(1, 2);
  const auto handed = second->Fetch();
  ASSERT_EQ(handed.size(), 2u);
  for (const testing::Fetched& m : handed) EXPECT_EQ(second->Send(m).Then, Step::Skip);
  EXPECT_EQ(rig.gateway.Calls(), 2) << "only the first sends";
  EXPECT_TRUE(first->Fetch().empty());
  EXPECT_TRUE(second->Fetch().empty());
  EXPECT_TRUE(rig.ExactlyOnce(1, 2));
}

// Should the worker meet its own settled segment in a fetch without having seen a reconnection
// (the session was opened anew inside a statement), it sends nothing and fetches again, checking
// the archive first.
TEST_F(LedgerReconcileTest, ItsOwnSettledSegmentHandedBackIsNeverSentAgain) {
  auto worker = rig.Worker();
  Settle(*worker, 1, 2);
  ASSERT_TRUE(worker->Fetch().empty());  // the archive checked on this session
  LoseToFailover(1, 2, /*cut=*/false);
  const auto handed = worker->Fetch();
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(worker->Send(handed[0]).Then, Step::Refetch);
  EXPECT_TRUE(worker->Fetch().empty());
  EXPECT_TRUE(rig.ExactlyOnce(1, 2));
}

// The journal keeps its settled segments over the end of its worker: the next run checks them
// before it fetches (a failover while the host was down).
TEST_F(LedgerReconcileTest, TheNextRunChecksWhatTheLastOneSettled) {
  {
    auto worker = rig.Worker();
    Settle(*worker, 1, 3);
    worker->Ledger().EmptyJournalIfDone();
  }
  LoseToFailover(1, 3);
  ASSERT_EQ(rig.Worker()->Run(), Step::Next);
  EXPECT_TRUE(rig.ExactlyOnce(1, 3));
}

// At least ReconcileMinutes: a loss found within them is mended; segments settled longer ago are
// forgotten once the journal settles others, and a loss of those goes unseen (docs/send.md).
TEST_F(LedgerReconcileTest, SettledSegmentsAreKeptForReconcileMinutes) {
  for (const bool past : {false, true}) {
    SCOPED_TRACE(past ? "past the span" : "within the span");
    LedgerRig rig;
    LedgerSettings settings = rig.Settings();
    settings.Reconcile = std::chrono::minutes(10);
    auto worker = rig.Worker(settings);
    rig.Queue(1, 1);
    ASSERT_EQ(worker->Send(worker->Fetch().at(0)).Then, Step::Next);
    ASSERT_EQ(worker->Ledger().Commit(), Step::Next);
    rig.clock.Advance(past ? std::chrono::minutes(10) : std::chrono::minutes(9));
    rig.Queue(2, 1);
    ASSERT_EQ(worker->Send(worker->Fetch().at(0)).Then, Step::Next);
    ASSERT_EQ(worker->Ledger().Commit(), Step::Next);
    rig.db.Exec("DELETE FROM tsms_sent");
    rig.Queue(1, 2);
    rig.db.TerminateBackends();
    ASSERT_EQ(worker->Run(), Step::Next);
    EXPECT_EQ(rig.gateway.Taken(LedgerRig::Mobile(2), LedgerRig::Content(2)), 1);
    EXPECT_EQ(rig.gateway.Taken(LedgerRig::Mobile(1), LedgerRig::Content(1)), past ? 2 : 1);
  }
}

// A segment the gateway held was not sent: it is not kept, and a check after a reconnection never
// archives it; it goes out once, with its message.
TEST_F(LedgerReconcileTest, AHeldSegmentIsNotKept) {
  auto worker = rig.Worker();
  rig.Queue(1, 1);
  rig.gateway.Script({testing::ScriptedGateway::Held("rate")});
  EXPECT_EQ(worker->Send(worker->Fetch().at(0)).Then, Step::Held);
  rig.db.TerminateBackends();
  ASSERT_EQ(worker->Run(), Step::Next);
  EXPECT_EQ(rig.Logged("the archive lacked"), 0);
  EXPECT_TRUE(rig.ExactlyOnce(1, 1));
}

// Nor is a segment that ended without an archive record: one the gateway could not take (it goes
// out later, once), or one whose record the database refused (its message stranded). Kept, the
// check after a reconnection would archive the first as if sent, or meet the second's refusal
// at every reconnection; here the refusal is lifted first, so a kept one would be archived.
TEST_F(LedgerReconcileTest, ASegmentWithoutAnArchiveRecordIsNotKept) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "record refused" : "gateway unavailable");
    LedgerRig rig;
    rig.Queue(1, 2);  // message 2 is settled and kept, so the journal keeps its records
    {
      auto worker = rig.Worker();
      if (refused) {
        rig.db.Exec("ALTER TABLE tsms_sent ADD CONSTRAINT t_refuse CHECK (l_serialno <> 1)");
        ASSERT_EQ(worker->Run(), Step::Next) << rig.Log();
        rig.db.Exec("ALTER TABLE tsms_sent DROP CONSTRAINT t_refuse");
      } else {
        rig.gateway.Script({testing::ScriptedGateway::Unavailable("HTTP 503", 503)});
        const auto fetched = worker->Fetch();
        EXPECT_EQ(worker->Send(fetched.at(0)).Then, Step::Unavailable);
        EXPECT_EQ(worker->Send(fetched.at(1)).Then, Step::Next);
        ASSERT_EQ(worker->Ledger().Commit(), Step::Next);
      }
      rig.db.TerminateBackends();
      ASSERT_EQ(worker->Run(), Step::Next) << rig.Log();
      worker->Ledger().EmptyJournalIfDone();
    }
    ASSERT_GT(rig.JournalBytes().size(), 0u);
    ASSERT_EQ(rig.Worker()->Run(), Step::Next) << "a start over the same journal";
    EXPECT_EQ(rig.Logged("the archive lacked"), 0) << rig.Log();
    EXPECT_EQ(rig.ArchiveRows(1), refused ? 0 : 1);
    for (int64_t serial : {1, 2})
      EXPECT_EQ(rig.gateway.Taken(LedgerRig::Mobile(serial), LedgerRig::Content(serial)), 1);
  }
}

// A lost record the database will not take when it is made again strands its message: the check
// goes on with the others and the fetches after it, and the message is not sent again.
TEST_F(LedgerReconcileTest, ALostRecordTheDatabaseRefusesStrandsItsMessage) {
  auto worker = rig.Worker();
  Settle(*worker, 1, 2);
  LoseToFailover(1, 2);
  rig.db.Exec("ALTER TABLE tsms_sent ADD CONSTRAINT t_refuse CHECK (l_serialno <> 1)");
  EXPECT_TRUE(worker->Fetch().empty()) << rig.Log();
  EXPECT_TRUE(worker->Fetch().empty()) << "and at the next reconnection";
  EXPECT_EQ(rig.ArchiveRows(1), 0);
  EXPECT_EQ(rig.ArchiveRows(2), 1);
  EXPECT_NE(rig.db.Scalar("SELECT c_strandcause FROM tsms_send WHERE l_serialno = 1 AND "
                          "d_stranded IS NOT NULL"),
            "");
  EXPECT_EQ(rig.Logged("the database refuses the archive record of segment 1 of message 1 made "
                       "again from the journal"),
            1)
      << rig.Log();
  EXPECT_EQ(rig.gateway.Calls(), 2);
}

// The window that meets the failover is made again at once, on the new primary: there the last
// segment of a message ends it before the check finds its first segment lost. That one is
// archived again all the same, never sent again.
TEST_F(LedgerReconcileTest, ASegmentLostBeforeTheLastOneOfItsMessageIsArchivedAgain) {
  auto worker = rig.Worker();
  rig.Queue(1, 1);
  const testing::Fetched message = worker->Fetch().at(0);
  ASSERT_EQ(worker->Send(message, 1, 2).Then, Step::Next);
  ASSERT_EQ(worker->Ledger().Commit(), Step::Next);
  ASSERT_EQ(worker->Send(message, 2, 2).Then, Step::Next);  // its window still open
  rig.db.Exec("DELETE FROM tsms_sent");
  rig.db.Exec("UPDATE tsms_send SET l_archived = 0, l_holder = NULL, d_leaseuntil = NULL");
  rig.db.TerminateBackends();
  EXPECT_EQ(worker->Ledger().Commit(), Step::Refetch) << "made again after the reconnection";
  EXPECT_EQ(rig.QueueCount(), 0) << "the last segment ended the message";
  EXPECT_TRUE(worker->Fetch().empty());
  EXPECT_EQ(rig.db.Scalar("SELECT string_agg(l_order || ':' || c_spseq1, ',' ORDER BY l_order) "
                          "FROM tsms_sent"),
            "1:R1,2:R2");
  EXPECT_EQ(rig.db.Scalar("SELECT DISTINCT c_mobile FROM tsms_sent"), LedgerRig::Mobile(1));
  EXPECT_EQ(rig.gateway.Calls(), 2);
  EXPECT_EQ(rig.Logged("the archive lacked 1 segments"), 1) << rig.Log();
}

}  // namespace
}  // namespace sptavrel
