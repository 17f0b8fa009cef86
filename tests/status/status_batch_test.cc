// The status worker writes the outcomes of a pass in batches: one statement and one transaction
// each, or one doFail_tavrel call per row where the database lacks the batch form; a write that
// fails costs only its own row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/status/status_worker_fixture.h"

namespace sptavrel::testing {
namespace {

TEST_F(StatusWorkerTest, APageOfOutcomesIsWrittenInOneStatementPerBatch) {
  auto& s = Scenario({"--status-delay-ms", "0"});
  SPTAVREL_NEED_DB(s.db);
  // Each statement that writes reports notes its transaction and how many it wrote.
  s.db.Exec("CREATE TABLE t_report_statements (xid bigint NOT NULL, reports bigint NOT NULL)");
  s.db.Exec(
      "CREATE FUNCTION t_note_statement() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "INSERT INTO t_report_statements SELECT txid_current(), count(*) FROM new_rows n JOIN "
      "old_rows o USING (l_sendserial) WHERE n.c_sprptcode IS DISTINCT FROM o.c_sprptcode "
      "HAVING count(*) > 0; RETURN NULL; END $$");
  s.AddPipe(kPipe, true);
  constexpr int kRows = 150;
  for (int i = 0; i < kRows; ++i) s.SeedAccepted("m" + std::to_string(i));
  s.db.Exec(
      "CREATE TRIGGER t_reports AFTER UPDATE ON tsms_sent REFERENCING NEW TABLE AS new_rows "
      "OLD TABLE AS old_rows FOR EACH STATEMENT EXECUTE FUNCTION t_note_statement()");
  Start();
  ASSERT_TRUE(DriveUntil([&] { return s.Awaiting().empty(); }));
  Stop();
  EXPECT_EQ(s.db.Scalar("SELECT count(*) FROM tsms_sent WHERE c_sprptcode = 'DELIVRD'"),
            std::to_string(kRows));
  // 64, 64 and 22 in one pass: one statement and one transaction each.
  EXPECT_EQ(s.db.Scalar("SELECT string_agg(reports::text, ' ' ORDER BY xid) FROM "
                        "t_report_statements"),
            "64 64 22");
  EXPECT_EQ(s.db.Scalar("SELECT count(DISTINCT xid) FROM t_report_statements"), "3");
}

// A database without the batch form (an older one, or a host that made doFail_tavrel its own):
// every report goes through doFail_tavrel, still a batch to a transaction.
TEST_F(StatusWorkerTest, WithoutTheBatchFormAPageIsWrittenRowByRowInAFewTransactions) {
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

// The row is refused by doFail_tavrel (no batch form), or by the archive itself, so that the
// batch's one statement fails whole and its rows are written again one by one.
class RefusedRowTest : public StatusWorkerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RefusedRowTest, AWriteThatFailsInABatchCostsOnlyItsOwnRow) {
  const bool by_the_archive = GetParam();
  auto& s = Scenario({"--status-delay-ms", "0"});
  SPTAVREL_NEED_DB(s.db);
  s.AddPipe(kPipe, true);
  const std::string first = s.SeedAccepted("x"), second = s.SeedAccepted("y"),
                    third = s.SeedAccepted("z");
  if (by_the_archive) {
    s.db.Exec("CREATE FUNCTION t_refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF "
              "NEW.l_sendserial = " + second + " AND NEW.c_sprptcode <> OLD.c_sprptcode THEN "
              "RAISE EXCEPTION 'row refused'; END IF; RETURN NEW; END $$");
    s.db.Exec("CREATE TRIGGER t_refuse BEFORE UPDATE ON tsms_sent FOR EACH ROW EXECUTE "
              "FUNCTION t_refuse()");
  } else {
    s.ReplaceDoFail("pkg_sms_up", "IF p_sendserial = '" + second +
                                      "' THEN RAISE EXCEPTION 'row refused'; END IF; " +
                                      StatusScenario::kRecordReport);
  }
  Start();
  ASSERT_TRUE(DriveUntil(
      [&] { return s.ReportCode(first) == "DELIVRD" && s.ReportCode(third) == "DELIVRD"; }));
  Stop();
  EXPECT_EQ(s.ReportCode(second), "-99999-");
  EXPECT_EQ(s.Awaiting(), std::vector<std::string>{second});
  // Told by the row's own write, not once more for the batch it was in.
  EXPECT_EQ(CountContaining("row refused"), 1);
}

INSTANTIATE_TEST_SUITE_P(ByDoFailOrByTheArchive, RefusedRowTest, ::testing::Bool());

}  // namespace
}  // namespace sptavrel::testing
