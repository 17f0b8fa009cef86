// pkg_sms_send.sendArchiveWindow against a real server, held to sendArchive: for every case the
// window's one call must leave the archive and the queue exactly as sendArchive called for each
// row in turn, in one transaction that a failure rolls back, and fail with the same SQLSTATE. The
// window's own error names the row it concerns.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/fixtures/pg_fixture.h"

namespace sptavrel {
namespace {

using testing::FreshDatabase;

// One segment of a window, as the sender would archive it.
struct Row {
  const char* Del;  // "1": the message's last segment
  // Text rather than a number, so that a case can pass "12x" or twenty nines, which no 64-bit
  // integer holds.
  const char* Serial;
  int Order;
  const char* Reference;  // "" for a rejected segment
};

// One scenario, run twice from the same start: row by row and as a window. The archive and queue
// to expect are not written down, since the row-by-row run supplies them; only the SQLSTATE and
// the window's message are stated here.
struct Case {
  const char* Name;
  // Besides messages 1 to 3 queued for child pipe 7 (mobiles 13800000001 to 3), and run first.
  const char* Setup;
  // In archiving order, which matters: the window's messages count rows from 1 in this order, and
  // a row may depend on one before it.
  std::vector<Row> Window;
  const char* State;    // the SQLSTATE both must fail with, "" for none
  const char* Message;  // a part of the window's error message, "" for none
};

// In "another sender's record in the middle", row 1 could be archived but row 2 meets the
// reference OTHER and fails with SA001. Row 1 is then undone with it, so both runs must show only
// the setup's record in the archive and all three messages still queued.
const Case kCases[] = {
    {"three one-segment messages",
     "",
     {{"1", "1", 1, "R1"}, {"1", "2", 1, "R2"}, {"1", "3", 1, "R3"}},
     "",
     ""},
    {"a message's two segments, the last ends it",
     "",
     {{"0", "1", 1, "A"}, {"1", "1", 2, "B"}, {"1", "2", 1, "C"}},
     "",
     ""},
    {"the first segments of two messages are counted on their rows",
     "",
     {{"0", "1", 1, "A"}, {"0", "2", 1, "B"}, {"0", "1", 2, "C"}},
     "",
     ""},
    {"a rejected segment has no reference", "", {{"1", "1", 1, ""}, {"0", "2", 1, ""}}, "", ""},
    {"a stranded message stays queued when its last segment ends it",
     "UPDATE tsms_send SET d_stranded = now() WHERE l_serialno = 2",
     {{"0", "2", 1, "A"}, {"1", "2", 2, "B"}, {"1", "1", 1, "C"}},
     "",
     ""},
    {"this sender's own repeat changes nothing",
     "INSERT INTO tsms_sent (l_serialno, l_order, c_spseq1) VALUES (1, 1, 'A');"
     "UPDATE tsms_send SET l_archived = 1 WHERE l_serialno = 1",
     {{"0", "1", 1, "A"}, {"0", "2", 1, "B"}},
     "",
     ""},
    {"its own repeat of a last segment still ends the message",
     "INSERT INTO tsms_sent (l_serialno, l_order, c_spseq1) VALUES (1, 1, 'A')",
     {{"1", "1", 1, "A"}},
     "",
     ""},
    {"its own record of a message no longer queued",
     "INSERT INTO tsms_sent (l_serialno, l_order, c_spseq1) VALUES (9, 1, 'Z')",
     {{"1", "9", 1, "Z"}, {"1", "1", 1, "A"}},
     "",
     ""},
    {"another sender's record in the middle",
     "INSERT INTO tsms_sent (l_serialno, l_order, c_spseq1) VALUES (2, 1, 'OTHER')",
     {{"1", "1", 1, "A"}, {"1", "2", 1, "B"}, {"1", "3", 1, "C"}},
     "SA001",
     "segment 1 of message 2 is archived already with reference \"OTHER\" (the window's row 2)"},
    {"another sender's record of a message no longer queued",
     "INSERT INTO tsms_sent (l_serialno, l_order, c_spseq1) VALUES (9, 1, 'OTHER')",
     {{"1", "1", 1, "A"}, {"1", "9", 1, "Z"}},
     "SA001",
     "segment 1 of message 9"},
    {"a message never queued",
     "",
     {{"1", "1", 1, "A"}, {"1", "8", 1, "B"}},
     "P0002",
     "message 8 is not in the queue (segment 1 of the window's row 2)"},
    {"a segment after its message's last one",
     "",
     {{"0", "1", 1, "A"}, {"1", "1", 2, "B"}, {"1", "1", 3, "C"}},
     "P0002",
     "message 1 is not in the queue (segment 3 of the window's row 3)"},
    {"one segment twice with one reference", "", {{"1", "1", 1, "A"}, {"1", "1", 1, "A"}}, "", ""},
    {"one segment twice with two references",
     "",
     {{"0", "1", 1, "A"}, {"0", "1", 1, "B"}},
     "SA001",
     "reference \"A\" (the window's row 2)"},
    {"serials and orders at the ends of their ranges",
     "INSERT INTO tsms_send (l_serialno, l_pipe, l_childpipe, c_mobile, c_content) VALUES "
     "(9223372036854775807, 44, 7, '13800000009', 'x'), "
     "(-9223372036854775808, 44, 7, '13800000010', 'y')",
     {{"1", "9223372036854775807", 2147483647, "A"}, {"0", "-9223372036854775808", INT32_MIN, "B"}},
     "",
     ""},
    {"a serial that is not a number",
     "",
     {{"1", "1", 1, "A"}, {"1", "12x", 1, "B"}},
     "22023",
     "p_serial is not a decimal number"},
    {"a serial past its range", "", {{"1", "99999999999999999999", 1, "A"}}, "22003", ""},
};

// Makes an SQL literal by doubling each single quote. It is applied twice to the calls, once for
// their arguments and again when the whole text becomes an argument of t_outcome: A becomes 'A',
// and inside the outer literal ''A''.
std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// Differs for each serial and order, such as "text 1/2", so a window that paired one row's content
// with another row's segment would show in the archive.
std::string Content(const Row& r) {
  return std::string("text ") + r.Serial + "/" + std::to_string(r.Order);
}

// sendArchive for each row, in turn.
std::string OneByOne(const std::vector<Row>& window) {
  // The calls are joined into one string that a single EXECUTE runs, so the first failure stops
  // the rows after it and undoes those before it, as a transaction would.
  std::string sql;
  for (const Row& r : window) {
    const bool accepted = *r.Reference != '\0';
    // The order is put in parentheses because a cast binds tighter than a minus sign: for
    // INT32_MIN, 2147483648 would otherwise be cast first and be out of range for an integer.
    sql += "CALL pkg_sms_send.sendArchive(" + Quoted(r.Del) + ", " + Quoted(r.Serial) + ", '0', " +
           "(" + std::to_string(r.Order) + ")::integer, " + Quoted(Content(r)) +
           ", 'tester', 0, 0, 0, " + Quoted(r.Reference) + ", '', 2, " +
           (accepted ? "'0', '', '-99999-'" : "'1', 'no', ''") + ");";
  }
  return sql;
}

// The same rows as sendArchiveWindow's arrays.
std::string AsWindow(const std::vector<Row>& window) {
  // One text for each parameter of the call. The values and the types below must keep this same
  // order and count, and the fixed values must match those in OneByOne, or the two runs would
  // differ for reasons of the test's own.
  std::vector<std::string> columns(15);
  for (const Row& r : window) {
    const bool accepted = *r.Reference != '\0';
    const std::string values[] = {r.Del,
                                  r.Serial,
                                  "0",
                                  std::to_string(r.Order),
                                  Content(r),
                                  "tester",
                                  "0",
                                  "0",
                                  "0",
                                  r.Reference,
                                  "",
                                  "2",
                                  accepted ? "0" : "1",
                                  accepted ? "" : "no",
                                  accepted ? "-99999-" : ""};
    for (size_t i = 0; i < columns.size(); ++i) {
      // Each element is written in double quotes, with quotes and backslashes escaped. An empty
      // reference needs them, since an array literal refuses a bare empty element.
      std::string element;
      for (char c : values[i])
        element += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
      // The quotes also keep a column from being empty after its first row, so the comma is right
      // even when that row's value is "". References "" and "B" give "","B".
      columns[i] += (columns[i].empty() ? "" : ",") + ("\"" + element + "\"");
    }
  }
  const char* types[] = {"text",    "text", "text", "integer", "text", "text", "integer", "integer",
                         "integer", "text", "text", "integer", "text", "text", "text"};
  // For serials 1 and 2 the second argument becomes '{"1","2"}'::text[]; the integer columns are
  // quoted likewise, and their cast reads the numbers.
  std::string sql = "CALL pkg_sms_send.sendArchiveWindow(";
  for (size_t i = 0; i < columns.size(); ++i)
    sql += (i ? ", " : "") + Quoted("{" + columns[i] + "}") + "::" + types[i] + "[]";
  return sql + ")";
}

// Runs each scenario through t_outcome, which reads the tables into a variable and then raises
// T0001 on purpose. The handler rolls back the setup and the calls, while the variable keeps its
// value. The calls have a block of their own inside that one, so when they fail only their changes
// go and the setup's rows are still there to be read. Records are listed in the order of
// l_sendserial but without its value, so the order of archiving is compared and the numbers are
// not.
class DbArchiveWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fresh_.Available()) return;
    // Runs `setup`, then `calls` in a subtransaction; answers "SQLSTATE|message|archive|queue"
    // after the calls, and then undoes everything, so each run starts from the same database.
    fresh_.Exec(R"sql(
CREATE FUNCTION t_outcome(p_setup text, p_calls text) RETURNS text LANGUAGE plpgsql AS $$
DECLARE
  v_state text := '';
  v_message text := '';
  v_result text;
BEGIN
  BEGIN
    INSERT INTO tsms_send (l_serialno, l_pipe, l_childpipe, c_mobile, c_content)
    SELECT g, 44, 7, '1380000000' || g, 'message ' || g FROM generate_series(1, 3) g;
    IF p_setup <> '' THEN EXECUTE p_setup; END IF;
    BEGIN
      EXECUTE p_calls;
    EXCEPTION WHEN OTHERS THEN
      v_state := SQLSTATE;
      v_message := SQLERRM;
    END;
    v_result := v_state || '|' || v_message || '|' ||
      coalesce((SELECT string_agg(concat_ws('/', l_serialno, l_order, l_childpipe, c_mobile,
                                             c_content, c_user, c_spseq1, c_spstatus, c_casue,
                                             c_sprptcode, l_splitcount), ' ' ORDER BY l_sendserial)
                  FROM tsms_sent), '') || '|' ||
      coalesce((SELECT string_agg(l_serialno || ':' || l_archived, ' ' ORDER BY l_serialno)
                  FROM tsms_send), '');
    RAISE EXCEPTION 'undo' USING ERRCODE = 'T0001';
  EXCEPTION WHEN SQLSTATE 'T0001' THEN
    NULL;
  END;
  RETURN v_result;
END $$)sql");
  }

  std::string Outcome(const char* setup, const std::string& calls) {
    return fresh_.Scalar("SELECT t_outcome(" + Quoted(setup) + ", " + Quoted(calls) + ")");
  }
  // Field `n` from 0: the SQLSTATE, the message, the archive, the queue. In "SA001|text|..." field
  // 1 starts at 6, just past the first bar. The last field has no bar after it, and substr then
  // takes all that is left. No value may itself hold a bar, or the later fields would shift.
  static std::string Field(const std::string& outcome, int n) {
    size_t at = 0;
    for (int i = 0; i < n; ++i) at = outcome.find('|', at) + 1;
    return outcome.substr(at, outcome.find('|', at) - at);
  }

  FreshDatabase fresh_;
};

TEST_F(DbArchiveWindowTest, EachCaseEndsAsSendArchiveRowByRow) {
  SPTAVREL_NEED_DB(fresh_);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Name);
    // This run leaves nothing behind, so the window's run below starts from the same rows.
    const std::string expected = Outcome(c.Setup, OneByOne(c.Window));
    const std::string window = Outcome(c.Setup, AsWindow(c.Window));
    // Both states are held to the table, not just to each other, so a failure common to both
    // procedures cannot pass as agreement.
    EXPECT_EQ(Field(expected, 0), c.State) << expected;
    EXPECT_EQ(Field(window, 0), c.State) << window;
    EXPECT_EQ(Field(window, 2), Field(expected, 2)) << "the archive";
    EXPECT_EQ(Field(window, 3), Field(expected, 3)) << "the queue";
    // Only the window's message is checked, as sendArchive has no row to name. An empty expected
    // text is found in any message.
    EXPECT_NE(Field(window, 1).find(c.Message), std::string::npos) << Field(window, 1);
  }
}

TEST_F(DbArchiveWindowTest, ArraysOfUnequalLengthOrAMissingOrderAreRefused) {
  SPTAVREL_NEED_DB(fresh_);
  std::string call = AsWindow({{"1", "1", 1, "A"}, {"1", "2", 1, "B"}});
  // The first match is the array of last-segment flags, 11 characters long. It is left with one
  // element while the other fourteen keep two.
  const std::string one_short = call.replace(call.find("'{\"1\",\"1\"}'"), 11, "'{\"1\"}'");
  EXPECT_EQ(Field(Outcome("", one_short), 0), "22023") << one_short;
  std::string no_order = AsWindow({{"1", "1", 1, "A"}, {"1", "2", 1, "B"}});
  // The flags' array has the same text as the orders', so the search includes the column before
  // the orders to find the right one. NULL stands without quotes, which makes it a missing element
  // and not a word.
  no_order.replace(no_order.find("'{\"0\",\"0\"}'::text[], '{\"1\",\"1\"}'::integer[]"), 43,
                   "'{\"0\",\"0\"}'::text[], '{1,NULL}'::integer[]");
  EXPECT_EQ(Field(Outcome("", no_order), 0), "22023") << no_order;
  // Field 3 lists each queued message with its l_archived, so the three messages must still be
  // queued with no segment counted.
  EXPECT_EQ(Field(Outcome("",
                          "CALL pkg_sms_send.sendArchiveWindow('{}', '{}', '{}', '{}', "
                          "'{}', '{}', '{}', '{}', '{}', '{}', '{}', '{}', '{}', '{}', "
                          "'{}')"),
                  3),
            "1:0 2:0 3:0")
      << "an empty window changes nothing";
}

}  // namespace
}  // namespace sptavrel
