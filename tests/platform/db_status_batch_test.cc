// doFail_tavrel_batch of both uplink packages against a real server, held to doFail_tavrel: for
// every case the batch's one call must leave the archive exactly as doFail_tavrel called for each
// row in turn, and fail with the same SQLSTATE, changing nothing then.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/fixtures/pg_fixture.h"

namespace sptavrel {
namespace {

using testing::FreshDatabase;

using Report = std::pair<const char*, const char*>;  // serial, status

struct Case {
  const char* Name;
  std::vector<Report> Page;
  const char* State;  // the SQLSTATE both must fail with, "" for none
};

// Rows 1 to 3 are pipe 44's and wait for their status; row 4 is another pipe's.
const Case kCases[] = {
    {"delivered, failed and a code that leaves the report code",
     {{"1", "0"}, {"2", "1"}, {"3", "7"}},
     ""},
    {"another pipe's segment is left alone", {{"4", "0"}, {"1", "1"}}, ""},
    {"a segment given twice takes its last outcome", {{"1", "0"}, {"2", "0"}, {"1", "1"}}, ""},
    {"a segment the archive does not hold", {{"99", "0"}, {"2", "0"}}, ""},
    {"blanks and leading zeros around a serial", {{" 001 ", "0"}}, ""},
    {"an empty page", {}, ""},
    {"a serial that is not a number", {{"1", "0"}, {"2x", "0"}}, "22023"},
    {"a serial past its range", {{"1", "0"}, {"99999999999999999999", "1"}}, "22003"},
};

std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

std::string OneByOne(const std::string& package, const std::vector<Report>& page) {
  std::string sql;
  for (const auto& [serial, status] : page)
    sql += "CALL " + package + ".doFail_tavrel(" + Quoted(serial) + ", " + Quoted(status) +
           ", '', '', '', '44');";
  return sql;
}

std::string Array(const std::vector<Report>& page, bool statuses) {
  std::string items;
  for (const auto& [serial, status] : page)
    items += (items.empty() ? "\"" : ",\"") + std::string(statuses ? status : serial) + "\"";
  return Quoted("{" + items + "}") + "::text[]";
}

std::string AsBatch(const std::string& package, const std::vector<Report>& page) {
  return "CALL " + package + ".doFail_tavrel_batch(" + Array(page, false) + ", " +
         Array(page, true) + ", '44')";
}

class DbStatusBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fresh_.Available()) return;
    // Runs `calls` in a subtransaction on the four rows; answers "SQLSTATE|archive" after the
    // calls, then undoes everything, so each run starts from the same database.
    fresh_.Exec(R"sql(
CREATE FUNCTION t_outcome(p_calls text) RETURNS text LANGUAGE plpgsql AS $$
DECLARE
  v_state text := '';
  v_result text;
BEGIN
  BEGIN
    INSERT INTO tsms_sent (l_sendserial, l_serialno, l_order, l_pipe, l_childpipe, c_mobile,
                           c_spseq1, c_spstatus, c_sprptcode, c_errorcode, c_errormsg)
    SELECT g, g, 1, CASE WHEN g = 4 THEN 45 ELSE 44 END, 1, '1380000000' || g, 'R' || g, '',
           '-99999-', 'old code', 'old message'
      FROM generate_series(1, 4) g;
    BEGIN
      EXECUTE p_calls;
    EXCEPTION WHEN OTHERS THEN
      v_state := SQLSTATE;
    END;
    v_result := v_state || '|' ||
      (SELECT string_agg(concat_ws('/', l_sendserial, c_spstatus, c_sprptcode, c_errorcode,
                                   c_errormsg, d_reporttime IS NOT NULL), ' '
                         ORDER BY l_sendserial)
         FROM tsms_sent);
    RAISE EXCEPTION 'undo' USING ERRCODE = 'T0001';
  EXCEPTION WHEN SQLSTATE 'T0001' THEN
    NULL;
  END;
  RETURN v_result;
END $$)sql");
  }

  std::string Outcome(const std::string& calls) {
    return fresh_.Scalar("SELECT t_outcome(" + Quoted(calls) + ")");
  }

  FreshDatabase fresh_;
};

TEST_F(DbStatusBatchTest, EachCaseEndsAsDoFailRowByRowInBothPackages) {
  SPTAVREL_NEED_DB(fresh_);
  const std::string untouched = Outcome("");
  for (const char* package : {"pkg_sms_up", "pkg_sms_up_base"}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(package) + ": " + c.Name);
      const std::string expected = Outcome(OneByOne(package, c.Page));
      const std::string batch = Outcome(AsBatch(package, c.Page));
      EXPECT_EQ(expected.substr(0, expected.find('|')), c.State) << expected;
      EXPECT_EQ(batch, *c.State == '\0' ? expected : std::string(c.State) + untouched);
    }
  }
}

TEST_F(DbStatusBatchTest, ArraysOfUnequalLengthAreRefused) {
  SPTAVREL_NEED_DB(fresh_);
  const std::string outcome =
      Outcome("CALL pkg_sms_up.doFail_tavrel_batch('{1,2}', '{0}', '44')");
  EXPECT_EQ(outcome, "22023" + Outcome("")) << "refused, and nothing written";
}

}  // namespace
}  // namespace sptavrel
