// A journal whose disk misbehaves: the worker sends nothing it could not record, and what it had
// sent keeps its archive record. A full disk before a call sends nothing; a write cut short after
// the gateway took the segment still archives it and ends the worker, and the next run does not
// send it again, not even when in-doubt calls are to be resent; a sync that fails while the
// database is away leaves the archive's attempts going and ends the worker after them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "src/journal/journal_reader.h"
#include "tests/ledger/ledger_rig.h"

namespace sptavrel {
namespace {

using testing::LedgerRig;

class LedgerDiskTest : public ::testing::Test {
 protected:
  void SetUp() override { SPTAVREL_NEED_DB(rig.db); }
  LedgerRig rig;
};

TEST_F(LedgerDiskTest, AFullDiskBeforeACallSendsNothing) {
  rig.Queue(1, 2);
  {
    auto worker = rig.Worker();
    const auto batch = worker->Fetch();
    ASSERT_EQ(worker->Send(batch[0]).Then, Step::Next);
    rig.files.FullFrom(1);
    EXPECT_THROW(worker->Send(batch[1]), JournalBroken);
    EXPECT_EQ(rig.gateway.Calls(), 1);
    EXPECT_EQ(rig.ArchiveRows(1), 1) << "the open window was committed first";
  }
  EXPECT_EQ(rig.Logged("cannot write its journal, so it sends nothing more"), 1);
  rig.files.Clear();
  ASSERT_EQ(rig.Worker()->Run(), Step::Next);
  EXPECT_TRUE(rig.ExactlyOnce(1, 2));
}

// The outcome of message 1 is staged and goes with the next write: the begin of message 2, or,
// when the window is committed first, a write of its own. Either cut short, the worker ends and
// message 1 keeps its record.
TEST_F(LedgerDiskTest, AnOutcomeCutShortIsArchivedAndNotSentAgainEvenWhenInDoubtIsResent) {
  for (const bool with_begin : {true, false}) {
    SCOPED_TRACE(with_begin ? "with the next begin" : "before the window's commit");
    LedgerRig rig;
    rig.Queue(1, 2);
    {
      auto worker = rig.Worker();
      const auto batch = worker->Fetch();
      ASSERT_EQ(worker->Send(batch.at(0)).Then, Step::Next);
      rig.files.ShortWriteAt(1);  // the next write: the outcome of message 1
      rig.files.FullFrom(2);      // and the disk stays full: its done record cannot follow
      if (with_begin)
        EXPECT_THROW(worker->Send(batch.at(1)), JournalBroken);
      else
        EXPECT_THROW(worker->Ledger().Commit(), JournalBroken);
      EXPECT_EQ(rig.gateway.Calls(), 1) << "message 2 went out without its begin";
    }
    EXPECT_EQ(rig.ArchiveColumn(1, "c_spseq1"), "R1") << "the segment kept its record";
    rig.files.Clear();
    LedgerSettings settings = rig.Settings();
    settings.InDoubtResend = true;
    ASSERT_EQ(rig.Worker(settings)->Run(), Step::Next);
    EXPECT_TRUE(rig.ExactlyOnce(1, 2));
    EXPECT_EQ(rig.ArchiveColumn(1, "c_spseq1"), "R1");
    // The write cut short is taken off whole, the outcome with it: the call is in doubt, and the
    // archive answers for it.
    EXPECT_EQ(rig.Logged("its archive record is there, so it is not sent again"), 1) << rig.Log();
  }
}

TEST_F(LedgerDiskTest, ASyncThatFailsDuringAnOutageEndsTheWorkerOnceTheRecordIsIn) {
  rig.Queue(1, 1);
  auto worker = rig.Worker();
  ASSERT_EQ(worker->Send(worker->Fetch().at(0)).Then, Step::Next);
  rig.files.FailSyncs(true);
  rig.AllowConnections(false);
  rig.db.TerminateBackends();
  rig.time.OnSleep = [&](Millis) {
    if (rig.time.Sleeps() == 3) rig.AllowConnections(true);
  };
  EXPECT_THROW(worker->Ledger().Commit(), JournalBroken);
  EXPECT_GE(rig.files.Syncs(), 1);
  EXPECT_EQ(rig.ArchiveColumn(1, "c_spseq1"), "R1");
  EXPECT_EQ(rig.QueueCount(), 0);
}

// A journal's name is only durable once its folder is synced: a journal made just before a power
// cut (or a disk error that e2fsck mends) is still there after it, and so is the one a damaged
// journal is set aside for.
TEST_F(LedgerDiskTest, ANewJournalOutlivesAPowerCut) {
  const std::string path = rig.Settings().JournalPath;
  { auto worker = rig.Worker(); }
  rig.files.CutPower();
  EXPECT_TRUE(std::filesystem::exists(path)) << "made, and its folder synced";
}

// What a short write left of a record is taken off again: the next record follows a whole one, so
// the journal reads back without a damage.
TEST_F(LedgerDiskTest, AWriteCutShortLeavesNoTornRecordInsideTheJournal) {
  rig.Queue(1, 2);
  {
    auto worker = rig.Worker();
    const auto batch = worker->Fetch();
    ASSERT_EQ(worker->Send(batch.at(0)).Then, Step::Next);
    rig.files.ShortWriteAt(1);  // the outcome of message 1 with the begin of message 2
    EXPECT_THROW(worker->Send(batch.at(1)), JournalBroken);
    worker->Ledger().EmptyJournalIfDone();  // the done record of message 1 follows
  }
  rig.files.Clear();
  auto worker = rig.Worker();
  EXPECT_FALSE(worker->Ledger().HasPending()) << "begin and done of message 1, nothing torn";
  ASSERT_EQ(worker->Run(), Step::Next);
  EXPECT_EQ(rig.Logged("is damaged"), 0) << rig.Log();
  EXPECT_TRUE(rig.ExactlyOnce(1, 2));
}

}  // namespace
}  // namespace sptavrel
