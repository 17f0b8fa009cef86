/*
 * Checks the database fixture against a PostgreSQL server: separate databases that come with
 * loaded rows and vanish with their object, and the text form in which results are read.
 */
#include "tests/fixtures/pg_fixture.h"

#include <gtest/gtest.h>

namespace sptavrel::testing {
namespace {

TEST(FreshDatabaseTest, EachTestGetsItsOwnLoadedDatabaseThatIsDroppedAfterwards) {
  std::string name;
  {
    FreshDatabase a, b;
    SPTAVREL_NEED_DB(a);
    ASSERT_TRUE(b.Available()) << b.Why();
    EXPECT_NE(a.Name(), b.Name());
    a.Exec("INSERT INTO tsms_parameter VALUES ('Only', 'a')");
    EXPECT_EQ(a.Scalar("SELECT c_value FROM tsms_parameter WHERE c_item = 'Only'"), "a");
    // No matching row reads as an empty string, as a NULL does in the next test.
    EXPECT_EQ(b.Scalar("SELECT c_value FROM tsms_parameter WHERE c_item = 'Only'"), "");
    EXPECT_EQ(a.Scalar("SELECT c_value FROM tsms_parameter WHERE c_item = 'SendLeaseSeconds'"),
              "600");
    name = a.Name();
  }
  // A dropped database cannot be asked about itself, so a third one looks for the name in the
  // server-wide catalog after a and b are gone.
  FreshDatabase c;
  ASSERT_TRUE(c.Available()) << c.Why();
  EXPECT_EQ(c.Scalar("SELECT count(*) FROM pg_database WHERE datname = '" + name + "'"), "0");
}

TEST(FreshDatabaseTest, RowsAndScalarReadResults) {
  FreshDatabase db;
  SPTAVREL_NEED_DB(db);
  auto rows = db.Rows("SELECT 'x', NULL::text UNION ALL SELECT 'y', 'z'");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"x", ""}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"y", "z"}));
  EXPECT_EQ(db.Scalar("SELECT NULL"), "");
  EXPECT_EQ(db.TerminateBackends(), 0);
  EXPECT_THROW(db.Exec("SELECT * FROM no_such_table"), std::runtime_error);
  // One Exec call may carry several statements.
  db.Exec("CREATE TABLE a(x int); INSERT INTO a VALUES (1), (2);");
  EXPECT_EQ(db.Scalar("SELECT sum(x) FROM a"), "3");
}

}  // namespace
}  // namespace sptavrel::testing
