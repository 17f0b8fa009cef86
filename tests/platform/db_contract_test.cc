// The host database's packages as the workers call them: the same procedure names, parameter
// names, types and sizes, through the data-access layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <thread>

#include "platform/db/db.h"
#include "tests/fixtures/pg_fixture.h"
#include "tests/platform/db_contract_calls.h"

namespace sptavrel::db {
namespace {

// Each test gets its own database and two sessions, a_ and b_, that play the workers. fresh_
// queues rows and inspects the tables from outside them, so a check does not depend on the session
// under test.
class DbContractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a database the connections stay unconfigured, so each test starts with
    // SPTAVREL_NEED_DB before it touches them.
    if (!fresh_.Available()) return;
    for (Connection* c : {&a_, &b_}) {
      c->SetConnectionString(fresh_.ConnInfo());
      // Both sessions belong to one installation, so what sets their holders apart is the Holder
      // passed to Fetch. Without this setting a fetch is refused with SA003.
      c->SetSessionSettings({{"sptavrel.instance", "instance-a"}});
    }
  }

  // Queues a message on pipe 44, the pipe BindFetch asks for, and returns its serial as text. A
  // lower priority value is handed out first.
  std::string Enqueue(int child, int carrier, const std::string& priority = "0",
                      const std::string& mobile = "13800000000",
                      const std::string& content = "hi") {
    return fresh_.Scalar(
        "INSERT INTO tsms_send (l_pipe, l_childpipe, l_carrier, c_priority, "
        "c_mobile, c_content) VALUES (44, " +
        std::to_string(child) + ", " + std::to_string(carrier) + ", " + Quote(priority) + ", " +
        Quote(mobile) + ", " + Quote(content) + ") RETURNING l_serialno");
  }

  // Makes an SQL literal by doubling apostrophes: o'k becomes 'o''k'.
  static std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  }

  // The date comes back through an output parameter, bound empty before the call and read after
  // it.
  static std::optional<std::string> PublishedDate(Connection& c, const std::string& package) {
    StoredProc proc(&c, package + ".GetPublishedDate");
    proc.CreateParameter("p_publishedDate", DataType::String, 50, "", Direction::Output);
    proc.ExecProc();
    return proc.ParamValue("p_publishedDate");
  }

  // Closes a session and waits until its server process is gone with its locks (closing only
  // tells the server, which ends the process a moment later).
  void CloseAndWait(Connection& c) {
    // The pid must be read before Close, while the connection still has a session to name.
    const std::string pid = std::to_string(c.BackendPid());
    c.Close();
    while (fresh_.Scalar("SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid) != "0")
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // Moves the lease end of the whole queue into the past instead of waiting for it. The rows keep
  // their recorded holder, so this shows who may take a row once time has run out.
  void ExpireLeases() {
    fresh_.Exec("UPDATE tsms_send SET d_leaseuntil = now() - interval '1 second'");
  }

  testing::FreshDatabase fresh_;
  Connection a_, b_;
};

// Carriers 0 and 1 are asked for, and a row of carrier 3 comes as well. Priority 1 goes before 5;
// low and unknown share priority 5 and keep the order they were queued in.
TEST_F(DbContractTest, FetchHandsThePipesRowsOfItsCarriersInPriorityOrderWithTheirColumns) {
  SPTAVREL_NEED_DB(fresh_);
  std::string low = Enqueue(1, 0, "5", "13900000001", "汉字 o'k");
  std::string high = Enqueue(1, 1, "1");
  std::string unknown = Enqueue(1, 3, "5");
  Enqueue(1, 2, "0");  // carrier not in the list
  Enqueue(2, 0, "0");  // another child pipe
  Holder h;
  h.segment = "0,1,";
  EXPECT_EQ(Fetch(a_, h), (std::vector<std::string>{high, low, unknown}));

  // The holder still has its three rows, so a fetch limited to one gives it the first of them
  // again, not a new one.
  EXPECT_EQ(Fetch(a_, h, 1), std::vector<std::string>{high});
  Rows columns = fresh_.Rows(
      "SELECT c_mobile, c_content, c_addadvert FROM tsms_send WHERE "
      "l_serialno = " +
      low);
  EXPECT_EQ(columns[0], (std::vector<std::string>{"13900000001", "汉字 o'k", "0"}));

  // The row set as the worker reads it: every column by name, the date as a date.
  StoredProc read(&a_, "pkg_sms_send.getUnsendSms");
  // Address, child pipe and worker number are those of h, so the rows it holds are handed again.
  // With "0," the carrier 1 row drops out, and low comes before the unknown carrier's row.
  read.CreateParameter("p_pipe", DataType::String, 10, "44");
  read.CreateParameter("p_childPipe", DataType::String, 10, "1");
  read.CreateParameter("p_clientip", DataType::String, 50, h.ip);
  read.CreateParameter("p_ThreadNo", DataType::String, 10, "1");
  read.CreateParameter("p_segment", DataType::String, 10, "0,");
  read.CreateParameter("p_rowcnt", DataType::Integer, 20, "500");
  read.CreateParameter("p_mms", DataType::String, 10, "0");
  read.CreateParameter("p_specifypipe", DataType::String, 10, "0");
  read.Open();
  ASSERT_FALSE(read.Eof());
  EXPECT_EQ(read.FieldAsString("l_serialno"), low);
  EXPECT_EQ(read.FieldAsString("c_mobile"), "13900000001");
  EXPECT_EQ(read.FieldAsString("c_content"), "汉字 o'k");
  EXPECT_EQ(read.FieldAsString("c_priority"), "5");
  EXPECT_EQ(read.FieldAsString("c_addadvert"), "0");
  EXPECT_TRUE(read.FieldAsDateTime("d_createdate"));
}

// Carrier 3 matches no list by number: an empty list gets nothing, while "2," gets the row though
// it does not name carrier 3.
TEST_F(DbContractTest, UnknownCarrierGoesOnlyToAPipeWithSomeCarrier) {
  SPTAVREL_NEED_DB(fresh_);
  std::string unknown = Enqueue(1, 3);
  Holder none;
  none.segment = "";
  EXPECT_TRUE(Fetch(a_, none).empty());
  Holder telecom;
  telecom.segment = "2,";
  EXPECT_EQ(Fetch(a_, telecom), std::vector<std::string>{unknown});
}

// A lease belongs to the holder, not to the session: b_ gets the rows by fetching as mine while
// the lease still runs. After the lease ends they pass to other, and mine, back on a_, finds
// nothing left for it.
TEST_F(DbContractTest, HeldRowsGoBackToTheirHolderAndToNobodyElseUntilTheLeaseRunsOut) {
  SPTAVREL_NEED_DB(fresh_);
  std::string first = Enqueue(1, 0), second = Enqueue(1, 0);
  Holder mine, other;
  other.thread = 2;
  EXPECT_EQ(Fetch(a_, mine).size(), 2u);
  EXPECT_TRUE(Fetch(b_, other).empty());
  CloseAndWait(a_);  // a reconnection: the holder's lock went with its session
  EXPECT_EQ(Fetch(b_, mine), (std::vector<std::string>{first, second}));
  // b_ has just served mine. Its session must be gone before a_ fetches as mine at the end, or
  // that fetch would be refused as a holder in use.
  CloseAndWait(b_);
  ExpireLeases();
  EXPECT_EQ(Fetch(b_, other), (std::vector<std::string>{first, second}));
  EXPECT_TRUE(Fetch(a_, mine).empty());
}

TEST_F(DbContractTest, LeaseLengthComesFromTheSessionElseFromTheHostParameters) {
  SPTAVREL_NEED_DB(fresh_);
  Enqueue(1, 0);
  fresh_.Exec("UPDATE tsms_parameter SET c_value = '0' WHERE c_item = 'SendLeaseSeconds'");
  Holder mine, other;
  other.ip = "10.0.0.2";
  EXPECT_EQ(Fetch(a_, mine).size(), 1u);
  EXPECT_EQ(Fetch(b_, other).size(), 1u);  // a lease of 0 s has run out at once
  // A sender that raised its lease for its gateway time-out holds the row that long.
  Connection c(fresh_.ConnInfo());
  // The session's 90 s takes precedence over the 0 s still set in the host parameters. The next
  // fetch by mine therefore finds the row held.
  c.SetSessionSettings({{"sptavrel.instance", "instance-c"}, {"sptavrel.lease_seconds", "90"}});
  Holder third;
  third.ip = "10.0.0.3";
  EXPECT_EQ(Fetch(c, third).size(), 1u);
  EXPECT_TRUE(Fetch(a_, mine).empty());
  // Rounding allows for the time since the fetch: 89.6 s left still reads as 90. The queue has a
  // single row, so no filter is needed.
  EXPECT_EQ(fresh_.Scalar("SELECT round(extract(epoch FROM d_leaseuntil - now())) FROM tsms_send"),
            "90");
}

// The leases are run out before the archives on purpose. If archiving renewed them, the last fetch
// by other would come back empty.
TEST_F(DbContractTest, ArchiveCountsTheSegmentOnTheQueuedRowAndRenewsNoLease) {
  SPTAVREL_NEED_DB(fresh_);
  std::string first = Enqueue(1, 0), second = Enqueue(1, 0);
  Holder mine, other;
  other.thread = 2;
  Fetch(a_, mine);
  ExpireLeases();
  Segment s;
  s.serial = first;
  // Keeps the row queued, so that its l_archived count can still be read.
  s.del = "0";
  Archive(a_, s);
  Archive(a_, s);  // a repeat is not counted twice
  EXPECT_EQ(fresh_.Scalar("SELECT l_archived FROM tsms_send WHERE l_serialno = " + first), "1");
  // Leases are the fetch's business: the archive left them run out, so another holder gets both.
  EXPECT_EQ(Fetch(b_, other), (std::vector<std::string>{first, second}));
}

// The database refused one segment's record and the message was stranded; its last segment,
// already sent, is archived, and the queue row with its marker stays for the operator.
TEST_F(DbContractTest, TheLastSegmentOfAStrandedMessageLeavesItQueued) {
  // last keeps the default del of "1", which would take an ordinary message off the queue. Here
  // the segment is recorded in tsms_sent, but the strand mark keeps the queue row and its cause.
  SPTAVREL_NEED_DB(fresh_);
  const std::string serial = Enqueue(1, 0);
  Fetch(a_, Holder{});
  fresh_.Exec("CALL pkg_sms_send.strandSms('" + serial + "', 'archive refused: [23514] check')");
  Segment last;
  last.serial = serial;
  last.order = 2;
  Archive(a_, last);
  EXPECT_EQ(fresh_.Scalar("SELECT count(*) FROM tsms_sent WHERE l_serialno = " + serial), "1");
  EXPECT_EQ(fresh_.Scalar("SELECT c_strandcause FROM tsms_send WHERE d_stranded IS NOT NULL AND "
                          "l_serialno = " +
                          serial),
            "archive refused: [23514] check");
}

// Both leases have run out when mine asks for one row. It gets first, and second is renewed along
// with it; had only the row handed out been renewed, other would receive second.
TEST_F(DbContractTest, FetchOfAHolderRenewsTheLeasesOfRowsItDidNotHandAgain) {
  SPTAVREL_NEED_DB(fresh_);
  std::string first = Enqueue(1, 0), second = Enqueue(1, 0);
  Holder mine, other;
  other.thread = 2;
  Fetch(a_, mine);
  ExpireLeases();
  EXPECT_EQ(Fetch(a_, mine, 1), std::vector<std::string>{first});
  EXPECT_TRUE(Fetch(b_, other).empty());
}

TEST_F(DbContractTest, TwoConnectionsFetchingAtOnceNeverReceiveTheSameRow) {
  SPTAVREL_NEED_DB(fresh_);
  // Carriers 0 to 3 get 75 rows each. The default holder lists 0, 1 and 2 and receives carrier 3
  // as unknown, so the two workers can empty the queue.
  fresh_.Exec(
      "INSERT INTO tsms_send (l_childpipe, l_carrier, c_mobile, c_content) "
      "SELECT 1, g % 4, '138' || g, 'm' || g FROM generate_series(1, 300) g");
  std::vector<std::string> got[2];
  // Runs on two threads, each with its own connection, worker number and result list, so nothing
  // needs a lock. Archiving with the default del takes the row off the queue; otherwise the next
  // fetch would hand the same seven rows back and the loop would not end.
  auto work = [&](Connection& c, int thread, std::vector<std::string>* out) {
    Holder h;
    h.thread = thread;
    for (;;) {
      auto batch = Fetch(c, h, 7);
      if (batch.empty()) return;
      for (const auto& serial : batch) {
        Segment s;
        s.serial = serial;
        Archive(c, s);
        out->push_back(serial);
      }
    }
  };
  std::thread t1(work, std::ref(a_), 1, &got[0]);
  std::thread t2(work, std::ref(b_), 2, &got[1]);
  t1.join();
  t2.join();
  std::set<std::string> all(got[0].begin(), got[0].end());
  all.insert(got[1].begin(), got[1].end());
  // The two counts work together: 300 serials received in total and 300 distinct ones mean that
  // none was missed and none came twice. A row given to both workers would make the first number
  // larger than the second.
  EXPECT_EQ(got[0].size() + got[1].size(), 300u);
  EXPECT_EQ(all.size(), 300u);
  // Had one worker done everything, the test would have shown nothing about fetching at once.
  EXPECT_FALSE(got[0].empty());
  EXPECT_FALSE(got[1].empty());
  EXPECT_EQ(fresh_.Scalar("SELECT count(*) FROM tsms_send"), "0");
  EXPECT_EQ(fresh_.Scalar("SELECT count(DISTINCT l_serialno) FROM tsms_sent"), "300");
}

// A message whose sender stopped halfway passes to another holder, who learns from l_archived that
// segments are recorded and reads them back before sending the rest.
TEST_F(DbContractTest, PartlyArchivedMessageIsHandedAgainWithItsArchivedSegments) {
  SPTAVREL_NEED_DB(fresh_);
  std::string serial = Enqueue(1, 0);
  Holder mine, other;
  other.thread = 2;
  Fetch(a_, mine);
  Segment s;
  s.serial = serial;
  s.del = "0";
  s.content = "first part";
  Archive(a_, s);
  ExpireLeases();
  StoredProc read(&b_, "pkg_sms_send.getUnsendSms");
  // Fetch returns serials alone, so the call is bound here to read l_archived and l_backendpid
  // from the row.
  BindFetch(read, other);
  read.Open();
  ASSERT_FALSE(read.Eof());
  EXPECT_EQ(read.FieldAsString("l_archived"), "1");
  // The row names the session that fetched it, here b_ and no longer a_.
  EXPECT_EQ(read.FieldAsString("l_backendpid"), std::to_string(b_.BackendPid()));
  EXPECT_EQ(ArchivedSegments(b_, serial), (Rows{{"1", "first part"}}));

  // Left for the operator: nobody is handed it again.
  Strand(b_, serial, "prepares into other segments");
  // other is the row's current holder and would be handed it again, lease or no lease. The empty
  // result therefore comes from the strand mark.
  ExpireLeases();
  EXPECT_TRUE(Fetch(b_, other).empty());
  EXPECT_EQ(fresh_.Scalar("SELECT d_stranded IS NOT NULL AND c_strandcause = 'prepares into "
                          "other segments' FROM tsms_send WHERE l_serialno = " +
                          serial),
            "t");
}

// Two separate guards are shown. A second live session of the same holder is refused with an
// error, while a holder of another installation is served but gets no row until the lease has run
// out.
TEST_F(DbContractTest, AHolderServesOneLiveSessionAndTwoInstancesNeverShareRows) {
  SPTAVREL_NEED_DB(fresh_);
  std::string serial = Enqueue(1, 0);
  Holder mine;
  // Set before the first fetch opens the session, so that the refusal met by b_ can quote the
  // application name.
  a_.SetSessionSettings({{"sptavrel.instance", "instance-a"},
                         {"application_name", "sptavrel 10.0.0.1 pipe 1 worker 1"}});
  EXPECT_EQ(Fetch(a_, mine), std::vector<std::string>{serial});
  try {
    Fetch(b_, mine);
    // ADD_FAILURE records the failure and goes on, so the checks on the other installation still
    // run.
    ADD_FAILURE() << "a second session took a holder in use";
  } catch (const DbError& e) {
    EXPECT_EQ(e.SqlState(), "SA002");
    EXPECT_NE(std::string(e.what()).find("holder 10.0.0.1/1/1 is in use by another session "
                                         "(backend " +
                                         std::to_string(a_.BackendPid()) +
                                         ", application sptavrel 10.0.0.1 pipe 1 worker 1)"),
              std::string::npos)
        << e.what();
  }
  // Same address, pipe and worker number on another installation: another holder.
  Connection c(fresh_.ConnInfo());
  c.SetSessionSettings({{"sptavrel.instance", "instance-c"}});
  EXPECT_TRUE(Fetch(c, mine).empty());
  ExpireLeases();
  EXPECT_EQ(Fetch(c, mine), std::vector<std::string>{serial});

  // A session that lost its installation id (a pooler dropped its settings) is refused.
  Connection bare(fresh_.ConnInfo());
  try {
    Fetch(bare, mine);
    ADD_FAILURE() << "a fetch without an installation id";
  } catch (const DbError& e) {
    EXPECT_EQ(e.SqlState(), "SA003") << e.what();
  }
}

// A session is identified by pid, start time and application name together, because the server may
// give a pid to a later session. The function answers "t" in all three calls, whether or not it
// ended anything, so the test looks at the process itself.
TEST_F(DbContractTest, AStaleSessionIsEndedOnlyWhenItIsTheSendersOwn) {
  SPTAVREL_NEED_DB(fresh_);
  a_.SetSessionSettings({{"sptavrel.instance", "instance-a"}, {"application_name", "mine"}});
  // Opened explicitly, since the pid and start time are needed before any statement has run on a_.
  a_.Open();
  const int pid = a_.BackendPid();
  auto end = [&](int64_t start, const std::string& app) {
    Query q(&b_);
    q.SetSQL("SELECT pkg_sms_send.endstalesession($1::integer, $2::bigint, $3) AS v");
    q.AddParameter(std::to_string(pid));
    q.AddParameter(std::to_string(start));
    q.AddParameter(app);
    q.Open();
    return q.FieldAsString("v");
  };
  auto alive = [&] {
    return fresh_.Scalar("SELECT count(*) FROM pg_stat_activity WHERE pid = " +
                         std::to_string(pid));
  };
  EXPECT_EQ(end(a_.BackendStartMicros() + 1, "mine"), "t");  // another start: not that session
  EXPECT_EQ(end(a_.BackendStartMicros(), "other"), "t");
  EXPECT_EQ(alive(), "1");
  EXPECT_EQ(end(a_.BackendStartMicros(), "mine"), "t");
  // Checked once, with no polling: the function must not return before the process is gone.
  EXPECT_EQ(alive(), "0");
}

// The message is archived without being fetched first. Child pipe 3 and the mobile number are not
// among Archive's parameters, so finding them in tsms_sent shows that they were copied from the
// queued row.
TEST_F(DbContractTest, ArchiveRecordsTheSegmentOnceWithTheQueuedRowsPipeAndMobile) {
  SPTAVREL_NEED_DB(fresh_);
  std::string serial = Enqueue(3, 1, "0", "13000000003", "text");
  Segment s;
  s.serial = serial;
  s.order = 1;
  s.del = "0";
  s.content = "part one";
  Archive(a_, s);
  Archive(a_, s);  // this sender's own repeat, after a reply lost with the connection
  // Same serial and order, another reference: SA001 names the stored REF1, and the row read below
  // still has the content "part one".
  Segment other = s;
  other.content = "changed";
  other.spseq = "REF2";
  try {
    Archive(a_, other);  // a second sender's submission of the same segment
    ADD_FAILURE() << "a second reference was taken";
  } catch (const DbError& e) {
    EXPECT_EQ(e.SqlState(), "SA001");
    EXPECT_NE(std::string(e.what()).find("reference \"REF1\""), std::string::npos) << e.what();
  }
  Rows sent = fresh_.Rows(
      "SELECT l_pipe, l_childpipe, c_mobile, c_content, c_user, c_spseq1, c_spstatus, c_casue, "
      "c_sprptcode, l_order, c_adcontent FROM tsms_sent WHERE l_serialno = " +
      serial);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (std::vector<std::string>{"44", "3", "13000000003", "part one", "operator",
                                               "REF1", "0", "", "-99999-", "1", ""}));
  EXPECT_EQ(fresh_.Scalar("SELECT count(*) FROM tsms_send"), "1");

  Segment last = s;
  last.order = 2;
  // Order 2 ends the message and empties the queue. Its repeat is accepted because the record is
  // already there, whereas order 3 has neither a record nor a queued row and is refused with
  // P0002.
  last.del = "1";
  last.status = "1";
  last.spseq = "";
  last.cause = "rejected";
  last.rptcode = "";
  Archive(a_, last);
  EXPECT_EQ(fresh_.Scalar("SELECT count(*) FROM tsms_send"), "0");
  Archive(a_, last);  // repeated after a lost connection: harmless
  EXPECT_EQ(fresh_.Scalar("SELECT count(*) FROM tsms_sent"), "2");
  Segment never = last;
  never.order = 3;
  try {
    Archive(a_, never);
    ADD_FAILURE() << "a segment of a message no longer queued was taken";
  } catch (const DbError& e) {
    EXPECT_EQ(e.SqlState(), "P0002");
  }
  // In SQL a null operand makes the whole concatenation null, so "rejected||" also proves that the
  // empty reference and code are stored as empty strings.
  EXPECT_EQ(fresh_.Scalar("SELECT c_casue || '|' || c_spseq1 || '|' || c_sprptcode FROM tsms_sent "
                          "WHERE l_order = 2"),
            "rejected||");
}

// One serial is well formed but not queued, the other is no number. Both must raise an error and
// leave no record behind.
TEST_F(DbContractTest, ArchiveOfAMessageThatWasNeverQueuedIsAnError) {
  SPTAVREL_NEED_DB(fresh_);
  Segment s;
  s.serial = "9223372036854775807";  // the largest serial fits the parameter
  EXPECT_THROW(Archive(a_, s), DbError);
  s.serial = "12x";
  EXPECT_THROW(Archive(a_, s), DbError);
  EXPECT_EQ(fresh_.Scalar("SELECT count(*) FROM tsms_sent"), "0");
}

// Of four segments the first alone qualifies: the second is 8 days old against a window of 7, the
// third has its report, and the fourth is moved to pipe 45.
TEST_F(DbContractTest, UnsignedStatusListsWaitingSegmentsOfThePipeWithinTheDays) {
  SPTAVREL_NEED_DB(fresh_);
  std::string serial = Enqueue(1, 0);
  for (int order = 1; order <= 4; ++order) {
    Segment s;
    s.serial = serial;
    s.order = order;
    s.del = "0";
    s.spseq = "REF" + std::to_string(order);
    if (order == 3) s.rptcode = "DELIVRD";
    Archive(a_, s);
  }
  fresh_.Exec(
      "UPDATE tsms_sent SET d_senddate = localtimestamp - interval '8 days' "
      "WHERE l_order = 2");
  fresh_.Exec("UPDATE tsms_sent SET l_pipe = 45 WHERE l_order = 4");
  // Without a put-off or a lease every fetch hands the waiting segments again (those have tests
  // of their own).
  fresh_.Exec("UPDATE tsms_parameter SET c_value = '0' WHERE c_item IN ('StatusLeaseSeconds', "
              "'StatusPollSeconds')");
  Rows rows = Unsigned(a_, 7);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1], "REF1");
  EXPECT_EQ(rows[0][0], fresh_.Scalar("SELECT l_sendserial FROM tsms_sent WHERE l_order = 1"));
  // The segment past the days is put off for a day, not asked about at every fetch; a longer
  // window finds it once it is due again.
  EXPECT_EQ(Unsigned(a_, 9).size(), 1u);
  EXPECT_EQ(fresh_.Scalar("SELECT d_nextpoll BETWEEN now() + interval '23 hours' AND now() + "
                          "interval '25 hours' FROM tsms_sent WHERE l_order = 2"),
            "t");
  // Makes the old segment due now instead of waiting out the day; it is then listed beside REF1.
  fresh_.Exec("UPDATE tsms_sent SET d_nextpoll = now() WHERE l_order = 2");
  EXPECT_EQ(Unsigned(a_, 9).size(), 2u);
}

// The waiting time grows by steps: a fetch puts a segment off for 10 s, and a postponement after
// it for 20 s from that moment. The second call gets 500 because the first 1000 are no longer due.
TEST_F(DbContractTest, UnsignedStatusHandsAPageOfDueSegmentsAndPostponedOnesWait) {
  SPTAVREL_NEED_DB(fresh_);
  std::string serial = Enqueue(1, 0);
  fresh_.Exec(
      "INSERT INTO tsms_sent (l_serialno, l_order, l_pipe, c_spseq1, c_sprptcode) "
      "SELECT " +
      serial + ", g, 44, 'R' || g, '-99999-' FROM generate_series(1, 1500) g");
  Rows first = Unsigned(a_, 7);
  EXPECT_EQ(first.size(), 1000u) << "one page";
  // The fetch puts the page off by its first step: not due again for 10 s.
  EXPECT_EQ(Unsigned(a_, 7).size(), 500u) << "the page handed out is not due";
  EXPECT_EQ(fresh_.Scalar("SELECT count(*) FROM tsms_sent WHERE l_polls = 1 AND "
                          "d_nextpoll BETWEEN now() + interval '9 s' AND now() + interval '11 s'"),
            "1500");
  // Joins the send serials of the first page with commas. The parameter is declared with size 0,
  // which must not act as a limit: a thousand serials need at least 1999 characters.
  std::string page;
  for (const auto& r : first) page += (page.empty() ? "" : ",") + r[0];
  StoredProc postpone(&a_, "pkg_sms_send.postponeStatusPoll");
  postpone.CreateParameter("p_sendserials", DataType::String, 0, page);
  postpone.ExecProc();
  // The 500 segments of the second page were not postponed and stay at one poll, so they are not
  // counted. The margin of a second either way allows for the test's own running time.
  EXPECT_EQ(fresh_.Scalar("SELECT count(*) FROM tsms_sent WHERE l_polls = 2 AND "
                          "d_nextpoll BETWEEN now() + interval '19 s' AND now() + interval '21 s'"),
            "1000")
      << "one step more";
}

// DoFail sends no error code, so DELIVRD and UNDELIV must come from the status. The cases use
// segments 1 to 4 of one message, kept queued by a del of "0".
TEST_F(DbContractTest, DeliveryReportSetsStatusAndCodeInBothUplinkPackages) {
  SPTAVREL_NEED_DB(fresh_);
  struct Case {
    const char* package;
    const char* status;
    const char* code;
  } cases[] = {{"pkg_sms_up", "0", "DELIVRD"},
               {"pkg_sms_up", "1", "UNDELIV"},
               {"pkg_sms_up_base", "0", "DELIVRD"},
               {"pkg_sms_up_base", "1", "UNDELIV"}};
  std::string serial = Enqueue(1, 0);
  int order = 0;
  for (const auto& c : cases) {
    Segment s;
    s.serial = serial;
    s.order = ++order;
    s.del = "0";
    Archive(a_, s);
    std::string sendserial = fresh_.Scalar("SELECT l_sendserial FROM tsms_sent WHERE l_order = " +
                                           std::to_string(order));
    DoFail(a_, c.package, sendserial, c.status);
    EXPECT_EQ(fresh_.Scalar("SELECT c_spstatus || ' ' || c_sprptcode FROM tsms_sent WHERE "
                            "l_sendserial = " +
                            sendserial),
              std::string(c.status) + " " + c.code)
        << c.package;
  }
  // No segment was fetched for polling before, so none is put off. The list is empty because the
  // codes have replaced the waiting mark.
  EXPECT_TRUE(Unsigned(a_, 7).empty());
}

// Dates written as year, month, day compare correctly as text. A missing value becomes "", which
// is less than any date and fails the check.
TEST_F(DbContractTest, EveryPackageAnswersARecentEnoughPublishedDate) {
  SPTAVREL_NEED_DB(fresh_);
  EXPECT_GE(PublishedDate(a_, "pkg_sms_send").value_or(""), "20140626");
  EXPECT_GE(PublishedDate(a_, "pkg_sms_up").value_or(""), "20140529");
  EXPECT_GE(PublishedDate(a_, "pkg_sms_up_base").value_or(""), "20140529");
  // Replaces the function behind the procedure to show that the date is looked up at each call.
  // 20140528 is a day short of the minimum above and is passed on without an error.
  fresh_.Exec(
      "CREATE OR REPLACE FUNCTION sms_published_date(p_package text) RETURNS text "
      "LANGUAGE sql AS $$ SELECT '20140528' $$");
  EXPECT_EQ(PublishedDate(a_, "pkg_sms_up_base"), "20140528");
}

// Loading must be repeatable on a database in use: the queued row survives, a parameter changed to
// 5 is not reset to its default, and a worker can still fetch.
TEST_F(DbContractTest, LoadingThePackagesAgainKeepsDataAndParameters) {
  SPTAVREL_NEED_DB(fresh_);
  std::string serial = Enqueue(1, 0);
  fresh_.Exec("UPDATE tsms_parameter SET c_value = '5' WHERE c_item = 'SmsSignLen'");
  ASSERT_TRUE(LoadPackages(fresh_.ConnInfo()));
  EXPECT_EQ(fresh_.Scalar("SELECT count(*) FROM tsms_send WHERE l_serialno = " + serial), "1");
  EXPECT_EQ(fresh_.Scalar("SELECT c_value FROM tsms_parameter WHERE c_item = 'SmsSignLen'"), "5");
  Holder h;
  EXPECT_EQ(Fetch(a_, h), std::vector<std::string>{serial});
}

// With l_archived dropped, the records in tsms_sent are the one place the number can come from.
// The load must add the column again and fill it by counting them, which gives 2 here.
TEST_F(DbContractTest, LoadingThePackagesOverAnEarlierVersionCountsItsArchivedSegments) {
  SPTAVREL_NEED_DB(fresh_);
  std::string serial = Enqueue(1, 0);
  Segment s;
  s.serial = serial;
  // Both segments keep the message queued, since the count is read from its queue row after the
  // load.
  s.del = "0";
  Archive(a_, s);
  s.order = 2;
  s.spseq = "REF2";
  Archive(a_, s);
  fresh_.Exec(
      "ALTER TABLE tsms_send DROP COLUMN l_archived, DROP COLUMN l_holder, "
      "DROP COLUMN c_strandcause");
  ASSERT_TRUE(LoadPackages(fresh_.ConnInfo()));
  EXPECT_EQ(fresh_.Scalar("SELECT l_archived FROM tsms_send WHERE l_serialno = " + serial), "2");
}

}  // namespace
}  // namespace sptavrel::db
