// A process that dies anywhere in the send path costs no segment and repeats none. Three
// messages go through one worker, in two archive windows; the process dies at a chosen point
// (before one of the journal's writes, or during a gateway call, before or after the gateway took
// the segment), or ends without its last done record; the next run settles the journal and sends
// the rest. Whatever the point: no segment is taken twice, every message is archived once and
// leaves the queue, and a call cut off during its course is archived as an unknown outcome, never
// sent again.
#include <gtest/gtest.h>

#include <string>

#include "src/ledger/journal_replay.h"
#include "tests/ledger/ledger_rig.h"

namespace sptavrel {
namespace {

using testing::LedgerRig;
using testing::SimulatedCrash;

struct CrashPoint {
  const char* Name;
  int Append;       // dies before the journal's write number N (from 1), or
  int Call;         // during the gateway's call number N (from 1)
  bool Taken;       // after the gateway took the segment
  int64_t InDoubt;  // the message left with an unknown outcome, 0: none
  int64_t Untaken;  // the message the gateway never took, 0: none
};

// The first run writes, in order (the window is due once call 2 is answered: it took 20 ms):
//   1: the new journal's header
//   2: begin 1
//   3: outcome 1 and begin 2
//   4: outcome 2, before the window of 1 and 2 is sent
//   5: begin 3, while that window is under way
//   6: outcome 3, done 1 and done 2 (that window landed), before the window of 3 is sent
// and leaves done 3 staged until its worker ends.
const CrashPoint kPoints[] = {
    {"before the new journal's header", 1, 0, false, 0, 0},
    {"before begin 1", 2, 0, false, 0, 0},
    {"before outcome 1 and begin 2 (the gateway took 1)", 3, 0, false, 1, 0},
    {"before outcome 2 (the window not sent)", 4, 0, false, 2, 0},
    {"before begin 3 (the window of 1 and 2 under way)", 5, 0, false, 0, 0},
    {"before outcome 3, done 1 and done 2", 6, 0, false, 3, 0},
    {"no crash, done 3 staged", 0, 0, false, 0, 0},
    {"during call 1, before the gateway took it", 0, 1, false, 1, 1},
    {"during call 2, after the gateway took it", 0, 2, true, 2, 0},
    {"during call 3, before the gateway took it", 0, 3, false, 3, 3},
};

void PrintTo(const CrashPoint& point, std::ostream* out) { *out << point.Name; }

class LedgerCrashTest : public ::testing::TestWithParam<CrashPoint> {};

TEST_P(LedgerCrashTest, TheNextRunSendsTheRestOnceAndArchivesEveryMessageOnce) {
  const CrashPoint& point = GetParam();
  LedgerRig rig;
  SPTAVREL_NEED_DB(rig.db);
  rig.Queue(1, 3);
  rig.gateway.During(2, true, [&] { rig.clock.Advance(Millis(20)); });
  if (point.Append > 0) rig.files.CrashAtAppend(point.Append);
  if (point.Call > 0) rig.gateway.During(point.Call, point.Taken, [] { throw SimulatedCrash{}; });
  bool died = false;
  try {
    rig.Worker()->Run();
  } catch (const SimulatedCrash&) {
    died = true;
  }
  ASSERT_EQ(died, point.Append > 0 || point.Call > 0) << "the crash point was never reached";
  if (!died) {
    EXPECT_EQ(rig.files.Appends(), 6) << "the first run's writes";
  }
  rig.files.Clear();
  rig.gateway.ClearHooks();
  ASSERT_EQ(rig.Worker()->Run(), Step::Next) << rig.Log();

  for (int64_t serial = 1; serial <= 3; ++serial) {
    SCOPED_TRACE("message " + std::to_string(serial));
    EXPECT_EQ(rig.gateway.Taken(LedgerRig::Mobile(serial), LedgerRig::Content(serial)),
              serial == point.Untaken ? 0 : 1);
    EXPECT_EQ(rig.ArchiveRows(serial), 1);
    const bool unknown = serial == point.InDoubt;
    EXPECT_EQ(rig.ArchiveColumn(serial, "c_spstatus"), unknown ? "1" : "0");
    EXPECT_EQ(rig.ArchiveColumn(serial, "c_casue"), unknown ? kOutcomeUnknown : "");
  }
  EXPECT_EQ(rig.QueueCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Points, LedgerCrashTest, ::testing::ValuesIn(kPoints),
                         [](const ::testing::TestParamInfo<CrashPoint>& info) {
                           std::string name;
                           for (const char* c = info.param.Name; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

}  // namespace
}  // namespace sptavrel
