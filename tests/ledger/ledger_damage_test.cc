// A damaged journal is in doubt, never "nothing pending". One worker fetches eight messages,
// sends the first with the database up (its window commits, and with it the journal's position),
// sends three more while the database is away and stops, their outcomes left synced in the
// journal; messages 5 to 8 stay leased, never sent. The journal is then damaged as a disk or a
// hand would, and the next run must send nothing a second time: what the journal still holds is
// archived from it, every other row of the holder is left for the operator, the file is set
// aside, and one line names it, where the damage lies and how many bytes it took.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "src/journal/journal_reader.h"
#include "src/journal/journal_writer.h"
#include "src/ledger/journal_damage.h"
#include "src/ledger/submission_record.h"
#include "tests/ledger/ledger_rig.h"

namespace sptavrel {
namespace {

using testing::LedgerRig;
using testing::ReadFile;
using testing::WriteFile;

struct Placed {
  size_t Offset = 0, Size = 0;
};

// Where the begin (or outcome) record of message `serial` lies in the journal's bytes.
Placed RecordOf(const std::string& bytes, journal::RecordType type, int64_t serial) {
  for (const journal::Record& r : journal::ParseJournal(bytes).records) {
    if (r.type != type) continue;
    const int64_t s = type == journal::RecordType::kBegin ? DecodeBegin(r.payload)->Key.Serial
                                                          : DecodeOutcome(r.payload)->Key.Serial;
    if (s == serial) return {r.offset, r.Size()};
  }
  ADD_FAILURE() << "no record of message " << serial;
  return {};
}

// The journal as the first run leaves it, and the verbs of the next run.
class Scenario {
 public:
  void Prepare() {
    rig.Queue(1, 8);
    auto worker = rig.Worker();
    batch = worker->Fetch();
    ASSERT_EQ(batch.size(), 8u);
    ASSERT_EQ(worker->Send(batch[0]).Then, Step::Next);
    ASSERT_EQ(worker->Ledger().Commit(), Step::Next);
    known = std::stoul(rig.db.Scalar("SELECT l_position FROM tsms_journal"));
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(worker->Send(batch[i]).Then, Step::Next);
    rig.AllowConnections(false);
    rig.db.TerminateBackends();
    rig.time.OnSleep = [&](Millis) {
      if (rig.time.Sleeps() >= 3) rig.stop = true;
    };
    ASSERT_EQ(worker->Ledger().Commit(), Step::Stop);
    worker.reset();
    rig.time.OnSleep = nullptr;
    rig.stop = false;
    rig.AllowConnections(true);
    journal = rig.Settings().JournalPath;
    bytes = ReadFile(journal);
  }

  // The next run, with `damaged` as the journal (none when it is empty): the step it ended with.
  Step RunOn(const std::string& damaged, bool in_doubt_resend = false) {
    if (damaged.empty())
      ::unlink(journal.c_str());
    else
      WriteFile(journal, damaged);
    LedgerSettings settings = rig.Settings();
    settings.InDoubtResend = in_doubt_resend;
    return rig.Worker(settings)->Run();
  }

  int Taken(int64_t serial) {
    return rig.gateway.Taken(LedgerRig::Mobile(serial), LedgerRig::Content(serial));
  }
  std::string Stranded() {
    return rig.db.Scalar(
        "SELECT coalesce(string_agg(l_serialno::text, ',' ORDER BY l_serialno), '') FROM "
        "tsms_send WHERE d_stranded IS NOT NULL AND c_strandcause = '" +
        std::string(kOutcomeUnknownDamaged) + "'");
  }
  std::string ArchivedFromJournal() {
    return rig.db.Scalar(
        "SELECT coalesce(string_agg(l_serialno::text, ',' ORDER BY l_serialno), '') FROM "
        "tsms_sent WHERE c_spseq1 <> ''");
  }
  // Every message taken at most once.
  ::testing::AssertionResult NoRepeat() {
    for (int64_t serial = 1; serial <= 8; ++serial)
      if (Taken(serial) > 1)
        return ::testing::AssertionFailure() << "message " << serial << " taken " << Taken(serial);
    return ::testing::AssertionSuccess();
  }
  std::string DamageLine() {
    for (const std::string& m : rig.log.FileMessages())
      if (m.find("journal " + journal + " is damaged: ") != std::string::npos) return m;
    return {};
  }

  LedgerRig rig;
  std::vector<testing::Fetched> batch;
  size_t known = 0;  // the journal's position the database was told
  std::string journal, bytes;
};

class LedgerDamageTest : public ::testing::Test, public Scenario {
 protected:
  void SetUp() override {
    SPTAVREL_NEED_DB(rig.db);
    Prepare();
  }
};

TEST_F(LedgerDamageTest, EachDamageLeavesTheHoldersRowsInDoubtAndRepeatsNothing) {
  const std::string garbage = "garbage: 16 b..!";
  const Placed begin2 = RecordOf(bytes, journal::RecordType::kBegin, 2);
  const Placed begin3 = RecordOf(bytes, journal::RecordType::kBegin, 3);
  const Placed outcome1 = RecordOf(bytes, journal::RecordType::kOutcome, 1);
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> damage;
    const char* archived;  // messages with an accepted archive record afterwards
    const char* stranded;
    const char* told;  // in the damage line
  } cases[] = {
      {"garbage before the first pending record",
       [&](const std::string& b) {
         return b.substr(0, begin2.Offset) + garbage + b.substr(begin2.Offset);
       },
       "1,2,3,4", "5,6,7,8", "16 bytes at offset "},
      {"garbage, and a call in flight after it: in doubt with the rows",
       [&](const std::string& b) {
         SubmissionBegin fifth;
         fifth.Key = {5, 1};
         fifth.Last = true;
         fifth.PipeNo = 1;
         fifth.Mobile = LedgerRig::Mobile(5);
         fifth.Content = LedgerRig::Content(5);
         return b.substr(0, begin2.Offset) + garbage + b.substr(begin2.Offset) +
                journal::JournalWriter::Frame(journal::RecordType::kBegin, EncodeBegin(fifth));
       },
       "1,2,3,4", "5,6,7,8", "16 bytes at offset "},
      {"garbage in the middle of a pending record",
       [&](const std::string& b) {
         std::string d = b;
         d.replace(begin3.Offset + 20, garbage.size(), garbage);
         return d;
       },
       "1,2,4", "3,5,6,7,8", "bytes at offset "},
      {"cut before the position the database knows",
       [&](const std::string& b) { return b.substr(0, outcome1.Offset + 7); }, "1", "2,3,4,5,6,7,8",
       "but the database knows it held "},
      {"removed (and made again empty)", [](const std::string&) { return std::string(); }, "1",
       "2,3,4,5,6,7,8", "it is of generation 0 (0 bytes), but the database knows it held "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario fresh;
    fresh.Prepare();
    if (::testing::Test::HasFatalFailure()) return;
    const std::string damaged = c.damage(fresh.bytes);
    ASSERT_EQ(fresh.RunOn(damaged), Step::Next) << fresh.rig.Log();
    EXPECT_TRUE(fresh.NoRepeat());
    EXPECT_EQ(fresh.ArchivedFromJournal(), c.archived);
    EXPECT_EQ(fresh.Stranded(), c.stranded);
    const std::string line = fresh.DamageLine();
    EXPECT_NE(line.find(c.told), std::string::npos) << line;
    EXPECT_NE(line.find("are left for the operator as in doubt"), std::string::npos) << line;
    const size_t kept = line.find("it is kept as ");
    ASSERT_NE(kept, std::string::npos) << line;
    const std::string aside = line.substr(kept + 14, line.find(',', kept) - kept - 14);
    EXPECT_EQ(ReadFile(aside), damaged) << "set aside as it was found";
    EXPECT_EQ(fresh.rig.db.Scalar("SELECT l_generation FROM tsms_journal"), "2");
    // Settled now: the next run finds nothing wrong, and nothing to send.
    ASSERT_EQ(fresh.rig.Worker()->Run(), Step::Next);
    EXPECT_EQ(fresh.rig.Logged("is damaged"), 1);
    EXPECT_TRUE(fresh.NoRepeat());
  }
}

TEST_F(LedgerDamageTest, WithInDoubtResendTheHoldersRowsGoOutAgain) {
  const Placed begin2 = RecordOf(bytes, journal::RecordType::kBegin, 2);
  ASSERT_EQ(RunOn(bytes.substr(0, begin2.Offset) + "garbage: 16 b..!" + bytes.substr(begin2.Offset),
                  true),
            Step::Next);
  EXPECT_TRUE(rig.ExactlyOnce(1, 8));
  EXPECT_EQ(Stranded(), "");
  EXPECT_NE(DamageLine().find("the 4 queue rows leased to pipe 1 worker 1 go out again"),
            std::string::npos)
      << DamageLine();
}

// What the database knows is what was synced: the journal may end exactly there (a clean end,
// not a damage), and one byte short of it is a damage. A cut after it at a record's boundary
// cannot be told from a clean end: the outcomes after the cut are lost, and their segments are
// sent again; docs/send.md says so.
TEST_F(LedgerDamageTest, TheDatabasesPositionIsTheBoundOfWhatACutCanHide) {
  EXPECT_FALSE(FindDamage({1, known, known, {}, false}, JournalPosition{1, known}).Any());
  EXPECT_TRUE(FindDamage({1, known, known - 1, {}, false}, JournalPosition{1, known}).Any());
  EXPECT_FALSE(FindDamage({2, 17, 17, {}, false}, JournalPosition{1, known}).Any())
      << "written anew since: a later generation";
  EXPECT_FALSE(FindDamage({1, 0, 0, {}, true}, std::nullopt).Any()) << "nothing known of it";
  const Placed begin3 = RecordOf(bytes, journal::RecordType::kBegin, 3);
  ASSERT_GE(begin3.Offset, known);
  ASSERT_EQ(RunOn(bytes.substr(0, begin3.Offset)), Step::Next);
  EXPECT_EQ(DamageLine(), "");
  EXPECT_EQ(Taken(2), 1) << "its outcome was before the cut";
  EXPECT_EQ(Taken(3), 2) << "the cut hid its outcome";
  EXPECT_EQ(Taken(4), 2);
}

// A power cut takes what was never synced, and never more: the journal then ends at or after the
// position the database knows, so it is not taken for damaged.
TEST_F(LedgerDamageTest, APowerCutIsNoDamage) {
  rig.files.CutPower();
  ASSERT_EQ(rig.Worker()->Run(), Step::Next);
  EXPECT_EQ(DamageLine(), "");
  EXPECT_TRUE(rig.ExactlyOnce(1, 8));
}

// The position sent with a window is the journal's length at its last sync, which may be up to a
// second before the commit: what a power cut takes after it is never more than the database
// knows is gone.
TEST(LedgerPositionTest, ThePositionRecordedIsWhatWasSynced) {
  LedgerRig rig;
  SPTAVREL_NEED_DB(rig.db);
  rig.Queue(1, 3);
  {
    auto worker = rig.Worker();
    const auto batch = worker->Fetch();
    ASSERT_EQ(worker->Send(batch[0]).Then, Step::Next);
    ASSERT_EQ(worker->Ledger().Commit(), Step::Next);  // synced, and its position sent
    rig.clock.Advance(Millis(500));
    ASSERT_EQ(worker->Send(batch[1]).Then, Step::Next);
    ASSERT_EQ(worker->Ledger().Commit(), Step::Next);  // within the second: not synced again
    const size_t known = std::stoul(rig.db.Scalar("SELECT l_position FROM tsms_journal"));
    EXPECT_LT(known, ReadFile(rig.Settings().JournalPath).size());
  }
  rig.files.CutPower();
  ASSERT_EQ(rig.Worker()->Run(), Step::Next);
  EXPECT_EQ(rig.Logged("is damaged"), 0) << rig.Log();
  EXPECT_TRUE(rig.ExactlyOnce(1, 3));
}

}  // namespace
}  // namespace sptavrel
