// Every procedure takes the whole range of the column it is given: bigint serials and send
// serials, integer orders and pipes, both ends included, as the workers call them. A value past
// the range is a clear error naming its parameter, and the session goes on.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/db/db.h"
#include "tests/fixtures/pg_fixture.h"
#include "tests/platform/db_contract_calls.h"

namespace sptavrel::db {
namespace {

constexpr int64_t kIntMax = 2147483647;
constexpr int64_t kIntMin = -2147483648LL;

class DbRangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fresh_.Available()) return;
    c_.SetConnectionString(fresh_.ConnInfo());
    c_.SetSessionSettings({{"sptavrel.instance", "range"}});
  }

  void Enqueue(const std::string& serial, int64_t child) {
    fresh_.Exec("INSERT INTO tsms_send (l_serialno, l_childpipe, l_carrier, c_content) VALUES (" +
                serial + ", " + std::to_string(child) + ", 0, 'text of " + serial + "')");
  }

  std::string OfSendSerial(const std::string& sendserial, const std::string& columns) {
    return fresh_.Scalar("SELECT " + columns +
                         " FROM tsms_sent WHERE l_sendserial = " + sendserial);
  }

  testing::FreshDatabase fresh_;
  Connection c_;
};

// A message at each end of the serials goes its whole way: fetched, archived at the end of the
// orders, read back, listed for its status and postponed under the send serial at the same end,
// its report written by one uplink package; its neighbour is stranded.
TEST_F(DbRangeTest, TheEndsOfEachRangeGoThroughEveryProcedure) {
  SPTAVREL_NEED_DB(fresh_);
  struct Case {
    const char* serial;
    const char* neighbour;
    int64_t child;
    int64_t order;
    const char* sendserial;
    const char* package;
  } cases[] = {
      {"9223372036854775807", "9223372036854775806", kIntMax, kIntMax, "9223372036854775807",
       "pkg_sms_up"},
      {"-9223372036854775808", "-9223372036854775807", 1, kIntMin, "-9223372036854775808",
       "pkg_sms_up_base"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    Enqueue(c.serial, c.child);
    Enqueue(c.neighbour, c.child);
    Holder holder;
    holder.child = c.child;
    std::vector<std::string> fetched = Fetch(c_, holder);
    ASSERT_EQ(fetched.size(), 2u);
    EXPECT_NE(std::find(fetched.begin(), fetched.end(), c.serial), fetched.end());

    Segment s;
    s.serial = c.serial;
    s.order = c.order;
    s.del = "0";
    s.content = "part";
    s.spseq = std::string("REF") + c.package;
    Archive(c_, s);
    EXPECT_EQ(ArchivedSegments(c_, c.serial), (Rows{{std::to_string(c.order), "part"}}));
    fresh_.Exec(std::string("UPDATE tsms_sent SET l_sendserial = ") + c.sendserial +
                " WHERE l_serialno = " + c.serial);

    EXPECT_EQ(Unsigned(c_, 7), (Rows{{c.sendserial, s.spseq}}));
    StoredProc postpone(&c_, "pkg_sms_send.postponeStatusPoll");
    postpone.CreateParameter("p_sendserials", DataType::String, 0, c.sendserial);
    postpone.ExecProc();
    DoFail(c_, c.package, c.sendserial, "0");
    // The fetch put it off once and the postpone once more: both found it at either end.
    EXPECT_EQ(OfSendSerial(c.sendserial, "l_polls || ' ' || c_spstatus || ' ' || c_sprptcode"),
              "2 0 DELIVRD");

    Strand(c_, c.neighbour, "left for the operator");
    EXPECT_EQ(fresh_.Scalar(std::string("SELECT c_strandcause FROM tsms_send WHERE l_serialno = ") +
                            c.neighbour + " AND d_stranded IS NOT NULL"),
              "left for the operator");
    fresh_.Exec("DELETE FROM tsms_sent; DELETE FROM tsms_send");
  }
}

// The lowest child pipe is longer than the workers' parameter of 10 characters; the procedures
// take it from any other caller, and hold its rows under it, also in a database made when the
// holder columns had ten characters.
TEST_F(DbRangeTest, ChildPipesAtEitherEndHoldTheirRowsAndTheirAccount) {
  SPTAVREL_NEED_DB(fresh_);
  fresh_.Exec(
      "ALTER TABLE tsms_send ALTER COLUMN c_holderpipe TYPE varchar(10); "
      "ALTER TABLE tsms_holder ALTER COLUMN c_childpipe TYPE varchar(10)");
  ASSERT_TRUE(LoadPackages(fresh_.ConnInfo()));
  for (int64_t child : {kIntMin, kIntMax}) {
    const std::string pipe = std::to_string(child);
    Enqueue("7", child);
    Query fetch(&c_);
    fetch.SetSQL(
        "SELECT l_serialno FROM pkg_sms_send.getunsendsms(p_pipe => '44', p_childpipe => $1, "
        "p_clientip => '10.0.0.9', p_threadno => '1', p_segment => '0,', p_rowcnt => 10)");
    fetch.AddParameter(pipe);
    fetch.Open();
    ASSERT_FALSE(fetch.Eof()) << pipe;
    EXPECT_EQ(fetch.FieldAsString("l_serialno"), "7");
    EXPECT_EQ(fresh_.Scalar("SELECT c_holderpipe FROM tsms_send WHERE l_serialno = 7"), pipe);
    Query account(&c_);
    account.SetSQL(
        "CALL pkg_sms_send.setpipeaccount(p_childpipe => $1, p_checked => '1', p_balance => '5', "
        "p_held => '', p_cause => '')");
    account.AddParameter(pipe);
    account.Execute();
    EXPECT_EQ(fresh_.Scalar("SELECT c_balance FROM tsms_pipe_account WHERE l_childpipe = " + pipe),
              "5");
    c_.Close();  // the next child pipe is another holder, taken by a session of its own
    fresh_.Exec("DELETE FROM tsms_send");
  }
}

TEST_F(DbRangeTest, AValuePastItsRangeIsAClearErrorNamingItsParameterAndTheSessionGoesOn) {
  SPTAVREL_NEED_DB(fresh_);
  const std::string over = "9223372036854775808", under = "-9223372036854775809";
  Enqueue("5", 1);
  auto archive = [&](const std::string& serial, int64_t order) {
    Segment s;
    s.serial = serial;
    s.order = order;
    s.del = "0";
    Archive(c_, s);
  };
  auto fetch_child = [&](int64_t child) {
    Holder h;
    h.child = child;
    Fetch(c_, h);
  };
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* sqlstate;
    std::string says;
  } cases[] = {
      {"sendArchive", [&] { archive(over, 1); }, "22003", "p_serial is out of range: \"" + over},
      {"strandSms", [&] { Strand(c_, under, "x"); }, "22003", "p_serial is out of range"},
      {"getArchivedSegments", [&] { ArchivedSegments(c_, "99999999999999999999"); }, "22003",
       "p_serial is out of range"},
      {"getUnsendSms", [&] { fetch_child(kIntMax + 1); }, "22003",
       "p_childPipe is out of range: \"2147483648\""},
      {"GetUnsignStatusSMS", [&] { Unsigned(c_, 7, "2147483648"); }, "22003",
       "p_pipe is out of range"},
      {"doFail_tavrel of pkg_sms_up", [&] { DoFail(c_, "pkg_sms_up", over, "0"); }, "22003",
       "p_sendserial is out of range"},
      {"doFail_tavrel of pkg_sms_up_base",
       [&] { DoFail(c_, "pkg_sms_up_base", "1", "0", "2147483648"); }, "22003",
       "p_pipeno is out of range"},
      {"sendArchive, not a number", [&] { archive("12x", 1); }, "22023",
       "p_serial is not a decimal number"},
      // Refused by the data-access layer before it is sent: the parameter is a 32-bit integer.
      {"sendArchive, order", [&] { archive("5", kIntMax + 1); }, "", "p_order"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.name << " took a value past its range";
    } catch (const DbError& e) {
      EXPECT_EQ(e.SqlState(), c.sqlstate) << c.name << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos)
          << c.name << ": " << e.what();
    }
    EXPECT_NO_THROW(archive("5", 1)) << "after " << c.name;
  }
  EXPECT_EQ(fresh_.Scalar("SELECT count(*) FROM tsms_sent"), "1");
}

}  // namespace
}  // namespace sptavrel::db
