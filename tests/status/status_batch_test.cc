// The status worker writes the outcomes of a pass in batches: few transactions for a page, and a
// write that fails costs only its own row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/status/status_worker_fixture.h"

namespace sptavrel::testing {
namespace {

TEST_F(StatusWorkerTest, APageOfOutcomesIsWrittenInAFewTransactions) {
  auto& s = Scenario({"--status-delay-ms", "0"});
  SPTAVREL_NEED_DB(s.db);
  // Each report notes the transaction it ran in.
  s.db.Exec("CREATE TABLE t_report_xacts (xid bigint NOT NULL)");
  s.ReplaceDoFail("pkg_sms_up",
                  std::string("INSERT INTO t_report_xacts VALUES (txid_current()); ") +
                      StatusScenario::kRecordReport);
  s.AddPipe(kPipe, true);
  constexpr int kRows = 150;
  for (int i = 0; i < kRows; ++i) s.SeedAccepted("m" + std::to_string(i));
  Start();
  ASSERT_TRUE(DriveUntil([&] { return s.Awaiting().empty(); }));
  Stop();
  EXPECT_EQ(s.db.Scalar("SELECT count(*) FROM tsms_sent WHERE c_sprptcode = 'DELIVRD'"),
            std::to_string(kRows));
  EXPECT_EQ(s.db.Scalar("SELECT count(*) FROM t_report_xacts"), std::to_string(kRows));
  // 64, 64 and 22 in one pass.
  EXPECT_EQ(s.db.Scalar("SELECT count(DISTINCT xid) FROM t_report_xacts"), "3");
}

TEST_F(StatusWorkerTest, AWriteThatFailsInABatchCostsOnlyItsOwnRow) {
  auto& s = Scenario({"--status-delay-ms", "0"});
  SPTAVREL_NEED_DB(s.db);
  s.AddPipe(kPipe, true);
  const std::string first = s.SeedAccepted("x"), second = s.SeedAccepted("y"),
                    third = s.SeedAccepted("z");
  s.ReplaceDoFail("pkg_sms_up", "IF p_sendserial = '" + second +
                                    "' THEN RAISE EXCEPTION 'row refused'; END IF; " +
                                    StatusScenario::kRecordReport);
  Start();
  ASSERT_TRUE(DriveUntil(
      [&] { return s.ReportCode(first) == "DELIVRD" && s.ReportCode(third) == "DELIVRD"; }));
  Stop();
  EXPECT_EQ(s.ReportCode(second), "-99999-");
  EXPECT_EQ(s.Awaiting(), std::vector<std::string>{second});
  // Told by the row's own write, not once more for the batch it was in.
  EXPECT_EQ(CountContaining("row refused"), 1);
}

}  // namespace
}  // namespace sptavrel::testing
