/*
 * Runs TDBMgr::GetParameter against a fresh database for each test: a stored value wins over the
 * default, a missing row gives the default, and a database error is thrown rather than hidden
 * behind it.
 */
#include <gtest/gtest.h>

#include "src/common/untpub.h"
#include "tests/fixtures/pg_fixture.h"

namespace sptavrel {
namespace {

class GetParameterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (fresh_.Available()) connection_.SetConnectionString(fresh_.ConnInfo());
  }
  // Declared before connection_, so the connection is destroyed first, while the database's
  // fixture still exists.
  testing::FreshDatabase fresh_;
  db::Connection connection_;
};

TEST_F(GetParameterTest, ValueOfTheItemsRow) {
  SPTAVREL_NEED_DB(fresh_);
  fresh_.Exec("UPDATE tsms_parameter SET c_value = '12' WHERE c_item = 'SmsSignLen'");
  EXPECT_EQ(TDBMgr::GetParameter(connection_, "SmsSignLen", "0"), "12");
  EXPECT_EQ(TDBMgr::GetParameter(connection_, "SendLeaseSeconds", "1"), "600");
}

TEST_F(GetParameterTest, DefaultWhenTheItemHasNoRow) {
  SPTAVREL_NEED_DB(fresh_);
  EXPECT_EQ(TDBMgr::GetParameter(connection_, "NoSuchItem", "dflt"), "dflt");
  EXPECT_EQ(TDBMgr::GetParameter(connection_, "smssignlen", "7"), "7");  // items match exactly
}

TEST_F(GetParameterTest, ItemHoldingAQuoteIsAValueNotSql) {
  SPTAVREL_NEED_DB(fresh_);
  fresh_.Exec("INSERT INTO tsms_parameter VALUES ('it''s', 'quoted')");
  EXPECT_EQ(TDBMgr::GetParameter(connection_, "it's", "0"), "quoted");
  // Pasted into the SQL unescaped, this item would make the condition true for every row; getting
  // the default shows it was compared as a plain value.
  EXPECT_EQ(TDBMgr::GetParameter(connection_, "x' OR '1'='1", "none"), "none");
}

TEST_F(GetParameterTest, ErrorWhileOpeningReachesTheCaller) {
  SPTAVREL_NEED_DB(fresh_);
  fresh_.Exec("DROP TABLE tsms_parameter");
  EXPECT_THROW(TDBMgr::GetParameter(connection_, "SmsSignLen", "0"), db::DbError);
  db::Connection nowhere("host=/nonexistent-socket-dir port=1 dbname=x");
  EXPECT_THROW(TDBMgr::GetParameter(nowhere, "SmsSignLen", "0"), db::DbError);
}

}  // namespace
}  // namespace sptavrel
