// The status fetch's page against a real server: with thousands of segments waiting, a page is the
// first entries of the waiting index in the order it is handed out, not a sort of every waiting
// segment; and a database of an earlier version gets the index made again when db/ is loaded.
#include <gtest/gtest.h>

#include <string>

#include "tests/fixtures/pg_fixture.h"
#include "tests/platform/db_contract_calls.h"

namespace sptavrel {
namespace {

using testing::FreshDatabase;

constexpr char kPage[] =
    "EXPLAIN (FORMAT JSON) SELECT t.l_sendserial FROM tsms_sent t WHERE t.l_pipe = 44 "
    "AND t.c_sprptcode = '-99999-' AND t.d_nextpoll <= now() "
    "ORDER BY t.d_nextpoll, t.l_sendserial LIMIT 1000";

class DbStatusPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!db_.Available()) return;
    db_.Exec(
        "INSERT INTO tsms_sent (l_serialno, l_order, l_pipe, c_spseq1, c_sprptcode) "
        "SELECT g, 1, 44, 'R' || g, '-99999-' FROM generate_series(1, 30000) g; "
        "ANALYZE tsms_sent");
  }
  std::string Plan() { return db_.Scalar(std::string("SET enable_seqscan = off; ") + kPage); }

  FreshDatabase db_;
};

TEST_F(DbStatusPageTest, APageOfWaitingSegmentsIsReadInOrderWithoutASort) {
  SPTAVREL_NEED_DB(db_);
  const std::string plan = Plan();
  EXPECT_NE(plan.find("tsms_sent_due_idx"), std::string::npos) << plan;
  EXPECT_EQ(plan.find("\"Sort\""), std::string::npos) << plan;
}

TEST_F(DbStatusPageTest, TheIndexOfAnEarlierVersionIsMadeAgain) {
  SPTAVREL_NEED_DB(db_);
  db_.Exec(
      "DROP INDEX tsms_sent_due_idx; "
      "CREATE INDEX tsms_sent_due_idx ON tsms_sent (l_pipe, c_sprptcode, d_nextpoll)");
  ASSERT_NE(Plan().find("\"Sort\""), std::string::npos) << "the earlier index sorts every page";
  ASSERT_TRUE(db::LoadPackages(db_.ConnInfo()));
  EXPECT_EQ(Plan().find("\"Sort\""), std::string::npos);
}

}  // namespace
}  // namespace sptavrel
