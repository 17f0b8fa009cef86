// What the ledger makes of each outcome besides an answer: a gateway that could not take a
// segment leaves it unarchived and sendable, also across a crash; a call without an answer is
// archived as unknown, and sent once more only when the operator chose so, recorded first; a
// record the database refuses for good strands its message, in the run and in a replay, and the
// rest go on.
#include <gtest/gtest.h>

#include <string>

#include "src/journal/journal_reader.h"
#include "src/ledger/submission_record.h"
#include "tests/ledger/ledger_rig.h"

namespace sptavrel {
namespace {

using testing::Fetched;
using testing::LedgerRig;
using testing::ScriptedGateway;
using testing::SimulatedCrash;

class LedgerOutcomeTest : public ::testing::Test {
 protected:
  void SetUp() override { SPTAVREL_NEED_DB(rig.db); }
  // The host's own check on its archive, refusing message `serial`'s records.
  void RefuseArchiveOf(int64_t serial) {
    rig.db.Exec("ALTER TABLE tsms_sent ADD CONSTRAINT t_refuse CHECK (l_serialno <> " +
                std::to_string(serial) + ")");
  }
  std::string Stranded(int64_t serial) {
    return rig.db.Scalar(
        "SELECT c_strandcause FROM tsms_send WHERE d_stranded IS NOT NULL AND "
        "l_serialno = " +
        std::to_string(serial));
  }
  int Begins(const std::string& bytes, int64_t serial) {
    int n = 0;
    for (const journal::Record& r : journal::ParseJournal(bytes).records)
      if (r.type == journal::RecordType::kBegin && DecodeBegin(r.payload)->Key.Serial == serial)
        ++n;
    return n;
  }

  LedgerRig rig;
};

TEST_F(LedgerOutcomeTest, AnUnavailableSegmentIsNotArchivedAndGoesOutLater) {
  rig.Queue(1, 1);
  rig.gateway.Script({ScriptedGateway::Unavailable("connection refused")});
  {
    auto worker = rig.Worker();
    const Fetched message = worker->Fetch().at(0);
    const Submitted first = worker->Send(message);
    EXPECT_EQ(first.Then, Step::Unavailable);
    EXPECT_EQ(rig.ArchiveRows(1), 0);
    EXPECT_FALSE(worker->Ledger().HasPending()) << "nothing of it is in doubt";
    EXPECT_EQ(worker->Send(message).Then, Step::Next) << "the same segment again";
    ASSERT_EQ(worker->Ledger().Commit(), Step::Next);
  }
  EXPECT_TRUE(rig.ExactlyOnce(1, 1));
  EXPECT_EQ(rig.ArchiveColumn(1, "c_spseq1"), "R2");
}

// Died between the unavailable outcome and its done record: the replay knows nothing was sent.
TEST_F(LedgerOutcomeTest, AnUnavailableOutcomeFoundInTheJournalIsNeitherArchivedNorInDoubt) {
  rig.Queue(1, 1);
  rig.gateway.Script({ScriptedGateway::Unavailable("HTTP 503", 503)});
  rig.files.CrashAtAppend(4);  // the new file's header, begin, outcome, then the done record
  EXPECT_THROW(rig.Worker()->Run(), SimulatedCrash);
  rig.files.Clear();
  ASSERT_EQ(rig.Worker()->Run(), Step::Next);
  EXPECT_TRUE(rig.ExactlyOnce(1, 1)) << rig.Log();
  EXPECT_EQ(rig.ArchiveColumn(1, "c_spstatus"), "0") << "sent, not taken for a call in doubt";
}

TEST_F(LedgerOutcomeTest, ACallWithoutAnAnswerIsArchivedAsUnknownAndResentOnlyWhenChosen) {
  for (const bool resend : {false, true}) {
    SCOPED_TRACE(resend ? "InDoubtResend" : "default");
    LedgerRig rig;
    rig.Queue(1, 1);
    rig.gateway.Script({ScriptedGateway::Unknown("outcome unknown: no reply within 1 s")});
    std::string during_resend;
    rig.gateway.During(2, false, [&] { during_resend = rig.JournalBytes(); });
    LedgerSettings settings = rig.Settings();
    settings.InDoubtResend = resend;
    ASSERT_EQ(rig.Worker(settings)->Run(), Step::Next);
    EXPECT_EQ(rig.gateway.Calls(), resend ? 2 : 1);
    EXPECT_EQ(rig.ArchiveRows(1), 1);
    EXPECT_EQ(rig.ArchiveColumn(1, "c_casue"),
              resend ? "" : "outcome unknown: no reply within 1 s");
    if (resend) {
      EXPECT_EQ(Begins(during_resend, 1), 2) << "the resend was not recorded first";
    }
  }
}

TEST_F(LedgerOutcomeTest, ARecordTheDatabaseRefusesStrandsItsMessageAndTheRestGoOn) {
  rig.Queue(1, 3);
  RefuseArchiveOf(2);
  ASSERT_EQ(rig.Worker()->Run(), Step::Next) << rig.Log();
  EXPECT_EQ(rig.ArchiveRows(2), 0);
  EXPECT_NE(Stranded(2).find("archive refused: "), std::string::npos) << Stranded(2);
  EXPECT_EQ(Stranded(2).rfind("archive refused: [23514] ", 0), 0u) << Stranded(2);
  EXPECT_EQ(rig.Logged("the database refuses the archive record of segment 1 of message 2 "
                       "(mobile " +
                       LedgerRig::Mobile(2) + ", reference \"R2\""),
            1)
      << rig.Log();
  for (int64_t other : {1, 3}) EXPECT_EQ(rig.ArchiveRows(other), 1);
  // The next start sends nothing again: the stranded message is no longer handed out.
  ASSERT_EQ(rig.Worker()->Run(), Step::Next);
  EXPECT_EQ(rig.gateway.Calls(), 3);
  for (int64_t serial : {1, 2, 3})
    EXPECT_EQ(rig.gateway.Taken(LedgerRig::Mobile(serial), LedgerRig::Content(serial)), 1);
}

// The host died with the outcome in the journal; the database refuses its record at the next
// start: the replay strands the message instead of stopping at it every time.
TEST_F(LedgerOutcomeTest, AReplayStrandsARecordTheDatabaseRefuses) {
  rig.Queue(1, 2);
  rig.files.CrashAtAppend(4);  // the header, begin 1, outcome 1, then begin 2
  EXPECT_THROW(rig.Worker()->Run(), SimulatedCrash);
  rig.files.Clear();
  RefuseArchiveOf(1);
  ASSERT_EQ(rig.Worker()->Run(), Step::Next) << rig.Log();
  EXPECT_NE(Stranded(1), "");
  EXPECT_EQ(rig.ArchiveRows(1), 0);
  EXPECT_EQ(rig.ArchiveRows(2), 1);
  EXPECT_EQ(rig.gateway.Taken(LedgerRig::Mobile(1), LedgerRig::Content(1)), 1);
  EXPECT_EQ(rig.Logged("the database refuses its archive record"), 1) << rig.Log();
}

}  // namespace
}  // namespace sptavrel
