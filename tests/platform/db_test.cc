/*
 * Exercises the data-access layer against a PostgreSQL database made for the test: parameters out,
 * rows and outputs back, refused input, and connections that close or break. Commands under test
 * go through connection_, while fresh_ prepares the schema and reads the tables afterwards, so a
 * result is not judged by the layer that produced it. Failures arrive as DbError, and the tests
 * separate a lost connection from other errors by the message text. The last suites, built on
 * plain TEST, use their own Connection and need no server.
 */
#include "platform/db/db.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <thread>

#include "src/common/untpub.h"
#include "tests/fixtures/pg_fixture.h"

namespace sptavrel::db {
namespace {

using testing::FreshDatabase;

// SetUp only hands connection_ its string and does not open it; the first command of a test does
// that.
class DbLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a database there is neither schema nor connection string, so each TEST_F begins with
    // SPTAVREL_NEED_DB before it uses them.
    if (!fresh_.Available()) return;
    // The tests lean on details here: UNIQUE makes a repeated t.remember fail, p_null and c_null
    // supply NULLs, and t.series(0, ...) returns no rows.
    fresh_.Exec(
        "CREATE SCHEMA t;"
        "CREATE TABLE t.log(c_text text NOT NULL UNIQUE);"
        "CREATE PROCEDURE t.echo(p_a text, p_n integer, OUT p_out text, OUT p_null text) "
        "LANGUAGE plpgsql AS $$ BEGIN p_out := p_a || ':' || p_n; p_null := NULL; END $$;"
        "CREATE PROCEDURE t.remember(p_a text) LANGUAGE sql AS "
        "$$ INSERT INTO t.log VALUES (p_a) $$;"
        "CREATE FUNCTION t.series(p_n integer, p_tag text) "
        "RETURNS TABLE(l_no integer, c_tag text, c_null text) LANGUAGE sql AS "
        "$$ SELECT g, p_tag, NULL::text FROM generate_series(1, p_n) g $$;"
        "CREATE FUNCTION t.items(p_texts text[], p_numbers integer[]) "
        "RETURNS TABLE(l_no bigint, c_text text, l_number integer) LANGUAGE sql AS "
        "$$ SELECT o, x, n FROM unnest(p_texts, p_numbers) WITH ORDINALITY u(x, n, o) $$;");
    connection_.SetConnectionString(fresh_.ConnInfo());
  }

  // Calls t.remember with a value declared with the given size.
  void Remember(const std::string& value, int size) {
    StoredProc proc(&connection_, "t.remember");
    proc.CreateParameter("p_a", DataType::String, size, value);
    proc.ExecProc();
  }

  // The statement has to name its column v, because the value is read by that name from the first
  // row.
  std::string ScalarThroughLayer(const std::string& sql) {
    Query q(&connection_);
    q.SetSQL(sql);
    q.Open();
    return q.FieldAsString("v");
  }

  FreshDatabase fresh_;
  Connection connection_;
};

TEST_F(DbLayerTest, ParametersKeepTheirOrderAndOutputsAreReadBack) {
  SPTAVREL_NEED_DB(fresh_);
  StoredProc proc(&connection_, "t.echo");
  proc.CreateParameter("p_a", DataType::String, 10, "汉字");
  proc.CreateParameter("p_n", DataType::Integer, 10, "42");
  proc.CreateParameter("p_out", DataType::String, 50, "", Direction::Output);
  proc.CreateParameter("p_null", DataType::String, 50, "", Direction::Output);
  ASSERT_EQ(proc.Parameters().size(), 4u);
  EXPECT_EQ(proc.Parameters()[0].Name, "p_a");
  EXPECT_EQ(proc.Parameters()[1].Type, DataType::Integer);
  EXPECT_EQ(proc.Parameters()[2].Size, 50);
  EXPECT_EQ(proc.Parameters()[3].Dir, Direction::Output);

  proc.ExecProc();
  EXPECT_EQ(proc.ParamValue("p_out"), "汉字:42");
  // Output names are matched without regard to case. A NULL output comes back as nullopt, while a
  // name that was never declared throws, so the two cannot be confused.
  EXPECT_EQ(proc.ParamValue("P_OUT"), "汉字:42");
  EXPECT_EQ(proc.ParamValue("p_null"), std::nullopt);
  EXPECT_THROW(proc.ParamValue("p_missing"), DbError);

  proc.ClearParameters();
  EXPECT_TRUE(proc.Parameters().empty());
}

TEST_F(DbLayerTest, ValueLongerThanItsSizeInCharactersIsRefusedBeforeSending) {
  SPTAVREL_NEED_DB(fresh_);
  Remember("汉字汉", 3);  // nine bytes, three characters: fits
  try {
    Remember("abcd", 3);
    FAIL() << "a value over its size was sent";
  } catch (const DbError& e) {
    EXPECT_NE(std::string(e.what()).find("p_a"), std::string::npos) << e.what();
  }
  // Only the first value is in the table, so the refused one never reached it.
  EXPECT_EQ(fresh_.Scalar("SELECT string_agg(c_text, ',') FROM t.log"), "汉字汉");
}

TEST_F(DbLayerTest, IntegerParametersTakeOnlyWholeNumbers) {
  SPTAVREL_NEED_DB(fresh_);
  // 2147483647 is the largest 32-bit integer and must pass. 4294967296 is 2^32, which cut to 32
  // bits would become 0, so it has to be refused rather than shortened. Blanks around a number are
  // accepted, but an empty text is not a number.
  struct Case {
    const char* value;
    const char* echoed;  // nullptr: refused
  } cases[] = {
      {"12", "x:12"}, {"-3", "x:-3"},   {" 7 ", "x:7"},          {"abc", nullptr},
      {"", nullptr},  {"1.5", nullptr}, {"4294967296", nullptr}, {"2147483647", "x:2147483647"}};
  for (const auto& c : cases) {
    StoredProc proc(&connection_, "t.echo");
    proc.CreateParameter("p_a", DataType::String, 10, "x");
    proc.CreateParameter("p_n", DataType::Integer, 10, c.value);
    proc.CreateParameter("p_out", DataType::String, 50, "", Direction::Output);
    proc.CreateParameter("p_null", DataType::String, 50, "", Direction::Output);
    if (c.echoed) {
      proc.ExecProc();
      EXPECT_EQ(proc.ParamValue("p_out"), c.echoed) << c.value;
    } else {
      try {
        proc.ExecProc();
        ADD_FAILURE() << "accepted \"" << c.value << "\"";
      } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("p_n"), std::string::npos) << e.what();
      }
    }
  }
}

// Builds the parameter by hand because an array carries Elements instead of one value. Size bounds
// each element, not the whole array; the refusal cases below rely on the 20.
Parameter Array(const char* name, DataType type, std::vector<std::string> elements) {
  Parameter p;
  p.Name = name;
  p.Type = type;
  p.Size = 20;
  p.Elements = std::move(elements);
  return p;
}

// An array's elements reach the server as they are, whatever they hold: quotes, backslashes,
// braces and commas never end an element or the array early, and "NULL" is a text.
TEST_F(DbLayerTest, ArrayParametersCarryEveryElementAsItIs) {
  SPTAVREL_NEED_DB(fresh_);
  const std::vector<std::string> texts = {"plain", "It''s \"quoted\"", "back\\slash\\", "{a,b}", "",
                                          "NULL",  "中文, 逗号",       " spaced "};
  std::vector<std::string> numbers;
  // Gives numbers near the bottom of the 32-bit range: -2147483647 for i = 0 up to -2147483640 for
  // i = 7. The cast keeps the subtraction signed; in size_t it would wrap to a huge positive
  // number.
  for (size_t i = 0; i < texts.size(); ++i)
    numbers.push_back(std::to_string(static_cast<int>(i) - 2147483647));
  StoredProc proc(&connection_, "t.items");
  proc.AddParameter(Array("p_texts", DataType::StringArray, texts));
  proc.AddParameter(Array("p_numbers", DataType::IntegerArray, numbers));
  proc.Open();
  // A badly quoted element could split or merge entries, so the count is settled before the rows
  // are compared one by one.
  ASSERT_EQ(proc.RowCount(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i, proc.Next()) {
    EXPECT_EQ(proc.FieldAsString("c_text"), texts[i]) << i;
    EXPECT_EQ(proc.FieldAsString("l_number"), numbers[i]) << i;
  }
  // Each element is held to the parameter's type and size before anything is sent.
  struct Bad {
    // Each case has one fault, placed in the second element so that checking only the first would
    // miss it: 21 characters against a size of 20, a number with a letter, and a value one past
    // the 32-bit maximum.
    std::vector<std::string> texts, numbers;
  } bad[] = {{{"a", std::string(21, 'x')}, {"1", "2"}},
             {{"a", "b"}, {"1", "12x"}},
             {{"a", "b"}, {"1", "2147483648"}}};
  for (const Bad& b : bad) {
    StoredProc refused(&connection_, "t.items");
    refused.AddParameter(Array("p_texts", DataType::StringArray, b.texts));
    refused.AddParameter(Array("p_numbers", DataType::IntegerArray, b.numbers));
    EXPECT_THROW(refused.Open(), DbError) << b.texts[1] << " " << b.numbers[1];
  }
}

TEST_F(DbLayerTest, OpenedFunctionWalksItsRowsAndReadsColumnsByName) {
  SPTAVREL_NEED_DB(fresh_);
  StoredProc proc(&connection_, "t.series");
  proc.CreateParameter("p_n", DataType::Integer, 10, "3");
  proc.CreateParameter("p_tag", DataType::String, 10, "o'k");
  proc.Open();
  EXPECT_TRUE(proc.Active());
  EXPECT_FALSE(proc.IsEmpty());
  std::string seen;
  for (; !proc.Eof(); proc.Next()) {
    seen += proc.FieldAsString("L_NO") + proc.FieldAsString("c_tag") + "|";
    // A NULL column reads as an empty string here, unlike a NULL output parameter, which
    // ParamValue reports as nullopt.
    EXPECT_EQ(proc.FieldAsString("c_null"), "");
  }
  EXPECT_EQ(seen, "1o'k|2o'k|3o'k|");
  try {
    // The walk has already passed the last row, yet the error must still name the unknown column.
    proc.FieldAsString("c_nowhere");
    FAIL();
  } catch (const DbError& e) {
    EXPECT_NE(std::string(e.what()).find("c_nowhere"), std::string::npos);
  }
  proc.Close();
  EXPECT_FALSE(proc.Active());

  // The object is used again, so the old p_n and p_tag are cleared before new ones are declared.
  // With no rows, Eof() is true straight after Open() and a loop like the one above would not run.
  proc.ClearParameters();
  proc.CreateParameter("p_n", DataType::Integer, 10, "0");
  proc.CreateParameter("p_tag", DataType::String, 10, "");
  proc.Open();
  EXPECT_TRUE(proc.IsEmpty());
  EXPECT_TRUE(proc.Eof());
}

TEST_F(DbLayerTest, DatesAndTimesAreReadWithOrWithoutAnOffset) {
  SPTAVREL_NEED_DB(fresh_);
  StoredProc reader(&connection_);
  fresh_.Exec(
      "CREATE FUNCTION t.times() RETURNS TABLE(a timestamptz, b timestamp, c timestamp, d text,"
      " e date) LANGUAGE sql AS $$ SELECT timestamptz '2024-02-29 10:20:30.25+00',"
      " timestamp '2024-02-29 10:20:30', NULL::timestamp, 'soon', date '2024-03-01' $$");
  // The reader was built without a procedure name, so the name has to be set before Open().
  reader.SetProcName("t.times");
  reader.Open();
  auto a = reader.FieldAsDateTime("a");
  ASSERT_TRUE(a);
  // The offset in the value decides the instant: 10:20:30.25 UTC is 1709202030250 ms since the
  // epoch, whatever the local time zone, and the fraction is kept.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(a->time_since_epoch()).count(),
            1709202030250LL);
  // A timestamp without an offset is taken as local time of this process, so mktime builds the
  // expected value. tm_year counts from 1900 and tm_mon from 0, hence 124 and 1 for February 2024;
  // tm_isdst = -1 leaves daylight saving to mktime.
  std::tm local{};
  local.tm_year = 124, local.tm_mon = 1, local.tm_mday = 29, local.tm_hour = 10, local.tm_min = 20,
  local.tm_sec = 30, local.tm_isdst = -1;
  EXPECT_EQ(reader.FieldAsDateTime("b"), Clock::from_time_t(std::mktime(&local)));
  EXPECT_EQ(reader.FieldAsDateTime("c"), std::nullopt);
  // Text that is no date throws instead of giving nullopt, which stands for NULL.
  EXPECT_THROW(reader.FieldAsDateTime("d"), DbError);
  EXPECT_TRUE(reader.FieldAsDateTime("e"));
}

TEST_F(DbLayerTest, QueryBindsItsParametersAsValues) {
  SPTAVREL_NEED_DB(fresh_);
  Query q(&connection_);
  q.SetSQL("SELECT $1::integer + $2::integer AS v, $3 AS quote");
  q.AddParameter("40");
  q.AddParameter("2");
  q.AddParameter("x'; DROP TABLE t.log; --");
  q.Open();
  EXPECT_EQ(q.FieldAsString("v"), "42");
  EXPECT_EQ(q.FieldAsString("quote"), "x'; DROP TABLE t.log; --");
  // New SQL starts with an empty parameter list: "row" must become $1, and the three earlier
  // values would not fit a statement with one placeholder.
  q.SetSQL("INSERT INTO t.log VALUES ($1)");
  q.AddParameter("row");
  q.Execute();
  // The count also shows that the table still exists, so the DROP TABLE text above was handled
  // purely as data.
  EXPECT_EQ(fresh_.Scalar("SELECT count(*) FROM t.log"), "1");
}

TEST_F(DbLayerTest, NamesThatAreNotPlainIdentifiersAreRefused) {
  SPTAVREL_NEED_DB(fresh_);
  // In turn: a second statement, a blank, an empty name, a leading digit, and three parts. One dot
  // is allowed, since t.remember is a valid name.
  const char* bad_procs[] = {"t.remember(); DROP TABLE t.log; --", "t.re member", "", "1t.x",
                             "a.b.c"};
  for (const char* name : bad_procs) {
    StoredProc proc(&connection_, name);
    proc.CreateParameter("p_a", DataType::String, 10, "x");
    EXPECT_THROW(proc.ExecProc(), DbError) << name;
  }
  StoredProc proc(&connection_, "t.remember");
  // Parameter names are held to the same kind of rule as procedure names. The final count of 0
  // confirms that no attempt wrote a row.
  proc.CreateParameter("p_a => 'x'); --", DataType::String, 10, "x");
  EXPECT_THROW(proc.ExecProc(), DbError);
  EXPECT_EQ(fresh_.Scalar("SELECT count(*) FROM t.log"), "0");
}

TEST_F(DbLayerTest, CommandOnAClosedConnectionOpensItFirst) {
  SPTAVREL_NEED_DB(fresh_);
  EXPECT_FALSE(connection_.Connected());
  Remember("first", 10);
  EXPECT_TRUE(connection_.Connected());
  connection_.Close();
  EXPECT_FALSE(connection_.Connected());
  Remember("second", 10);
  EXPECT_TRUE(connection_.Connected());
  EXPECT_EQ(fresh_.Scalar("SELECT count(*) FROM t.log"), "2");
}

TEST_F(DbLayerTest, ServerErrorKeepsTheConnectionAndIsNotALostConnection) {
  SPTAVREL_NEED_DB(fresh_);
  Remember("same", 10);
  try {
    Remember("same", 10);
    FAIL();
  } catch (const DbError& e) {
    // 23505 is the SQLSTATE for a unique violation. The server answered, so the session is still
    // good and the error must not be taken for a lost connection.
    EXPECT_EQ(e.SqlState(), "23505");
    EXPECT_FALSE(TDBErrorType::IsConnectionLost(e.what())) << e.what();
  }
  EXPECT_TRUE(connection_.Connected());
}

TEST_F(DbLayerTest, TerminatedBackendIsALostConnectionAndTheConnectionOpensAgain) {
  SPTAVREL_NEED_DB(fresh_);
  Remember("before", 10);
  // At least one backend must have been ended, or the next command would meet a healthy session
  // and the test would prove nothing.
  ASSERT_GE(fresh_.TerminateBackends(), 1);
  try {
    Remember("lost", 10);
    FAIL() << "no error after the backend was terminated";
  } catch (const DbError& e) {
    // rfind with position 0 matches only at the start, so the message has to begin with this text.
    EXPECT_EQ(std::string(e.what()).rfind("NO CONNECTION TO THE SERVER: ", 0), 0u) << e.what();
    EXPECT_TRUE(TDBErrorType::IsConnectionLost(e.what())) << e.what();
  }
  EXPECT_FALSE(connection_.Connected());
  connection_.Open();
  EXPECT_TRUE(connection_.Connected());
  Remember("after", 10);
  // "lost" is absent: the command that met the broken session was not quietly run again after the
  // reconnection.
  EXPECT_EQ(fresh_.Scalar("SELECT string_agg(c_text, ',' ORDER BY c_text) FROM t.log"),
            "after,before");
}

TEST_F(DbLayerTest, OpenOfAnUnreachableServerIsALostConnection) {
  SPTAVREL_NEED_DB(fresh_);
  // libpq takes a host that begins with a slash as a Unix socket directory, so this fails locally
  // without any network.
  Connection nowhere("host=/nonexistent-socket-dir port=1 dbname=x connect_timeout=2");
  try {
    nowhere.Open();
    FAIL();
  } catch (const DbError& e) {
    EXPECT_TRUE(TDBErrorType::IsConnectionLost(e.what())) << e.what();
  }
  EXPECT_FALSE(nowhere.Connected());
}

TEST(DbConnectionTest, EmptyConnectionStringIsRefusedNotFilledFromTheEnvironment) {
  // libpq would fill an empty string from variables such as PGHOST and its own defaults, and might
  // reach some other database. The layer must refuse first, also for blanks, and not as a lost
  // connection, since connecting again could not help.
  Connection connection("  ");
  try {
    connection.Open();
    FAIL();
  } catch (const DbError& e) {
    EXPECT_NE(std::string(e.what()).find("connection string is empty"), std::string::npos);
    EXPECT_FALSE(TDBErrorType::IsConnectionLost(e.what()));
  }
  EXPECT_FALSE(connection.Connected());
}

TEST_F(DbLayerTest, ConnectionSpeaksUtf8EvenWhenItsStringAsksForAnotherEncoding) {
  SPTAVREL_NEED_DB(fresh_);
  connection_.SetConnectionString(fresh_.ConnInfo() + " client_encoding=LATIN1");
  EXPECT_EQ(ScalarThroughLayer("SELECT current_setting('client_encoding') AS v"), "UTF8");
  // The two characters take six bytes in UTF-8; a session reading them as LATIN1 would count 6.
  EXPECT_EQ(ScalarThroughLayer("SELECT length('汉字') AS v"), "2");
}

TEST(DbConnectionStringTest, ReadAndReplacedFromSeveralThreads) {
  Connection connection("dbname=a");
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // Both strings are valid and differ in one letter, so the reader may see either, but anything
    // else means it read while the string was being replaced.
    for (int i = 0; i < 2000; ++i) connection.SetConnectionString(i % 2 ? "dbname=a" : "dbname=b");
    stop = true;
  });
  while (!stop) {
    std::string s = connection.ConnectionString();
    ASSERT_TRUE(s == "dbname=a" || s == "dbname=b") << s;
  }
  writer.join();
}

}  // namespace
}  // namespace sptavrel::db
