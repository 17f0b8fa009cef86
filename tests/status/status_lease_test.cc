// Status rows leased to one status worker at a time: the statements as a worker's session makes
// them, and two workers (two hosts' contexts, each with its own connection and holder) on one
// database and one gateway simulator, whose GetStatus calls are counted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "src/status/status_thread.h"
#include "tests/status/gateway_front.h"
#include "tests/status/status_scenario.h"
#include "tests/status/status_worker_fixture.h"
#include "tests/status/worker_clock.h"

namespace sptavrel::testing {
namespace {

// A session as a status worker's: its holder travels as a session setting.
class WorkerSession {
 public:
  WorkerSession(const std::string& conninfo, const std::string& holder) : c_(conninfo) {
    c_.SetSessionSettings({{"sptavrel.status_holder", holder}});
  }
  std::vector<std::string> Fetch() {
    db::StoredProc proc(&c_, "pkg_sms_send.GetUnsignStatusSMS");
    proc.CreateParameter("p_pipe", db::DataType::String, 10, "44");
    proc.CreateParameter("p_rptcode", db::DataType::String, 20, "-99999-");
    proc.CreateParameter("p_inday", db::DataType::Integer, 10, "7");
    proc.Open();
    std::vector<std::string> serials;
    for (; !proc.Eof(); proc.Next()) serials.push_back(proc.FieldAsString("l_sendserial"));
    return serials;
  }
  void Call(const std::string& proc_name, const std::vector<std::string>& serials) {
    std::string list;
    for (const std::string& s : serials) list += (list.empty() ? "" : ",") + s;
    db::StoredProc proc(&c_, proc_name);
    proc.CreateParameter("p_sendserials", db::DataType::String, 0, list);
    proc.ExecProc();
  }
  // Milliseconds until the first waiting segment is due, "" when none waits.
  std::string NextDue() {
    db::StoredProc proc(&c_, "pkg_sms_send.nextStatusPoll");
    proc.CreateParameter("p_pipe", db::DataType::String, 10, "44");
    proc.CreateParameter("p_rptcode", db::DataType::String, 20, "-99999-");
    proc.Open();
    return proc.FieldAsString("n_millis");
  }

 private:
  db::Connection c_;
};

class StatusLeaseTest : public ::testing::Test {
 protected:
  // `n` accepted segments with references the simulator never handed out: it answers each with
  // a failure, which is as good a status as any for counting calls.
  void SeedWaiting(FreshDatabase& db, int n) {
    db.Exec(
        "INSERT INTO tsms_sent (l_serialno, l_order, l_pipe, c_spseq1, c_sprptcode) "
        "SELECT g, 1, 44, 'R' || g, '-99999-' FROM generate_series(1, " +
        std::to_string(n) + ") g");
  }
  int64_t Count(FreshDatabase& db, const std::string& where) {
    return std::stoll(db.Scalar("SELECT count(*) FROM tsms_sent WHERE " + where));
  }
};

TEST_F(StatusLeaseTest, TwoWorkersTakeDisjointPagesAndNeitherIsHandedTheOthersAgain) {
  FreshDatabase db;
  SPTAVREL_NEED_DB(db);
  SeedWaiting(db, 1500);
  WorkerSession a(db.ConnInfo(), "host-a 1"), b(db.ConnInfo(), "host-b 2");
  EXPECT_EQ(a.Fetch().size(), 1000u);
  EXPECT_EQ(b.Fetch().size(), 500u) << "the rest, not A's page again";
  EXPECT_TRUE(a.Fetch().empty());
  EXPECT_TRUE(b.Fetch().empty());
  EXPECT_EQ(Count(db, "c_statusholder = 'host-a 1'"), 1000);
  EXPECT_EQ(Count(db, "c_statusholder = 'host-b 2'"), 500);
  // Each page is put off by its first step (10 s), and leased for longer (120 s): once the step
  // is over, each worker is handed its own page again, and not the other's.
  const int64_t due = std::stoll(a.NextDue());
  EXPECT_GT(due, 9000);
  EXPECT_LE(due, 10000);
  db.Exec("UPDATE tsms_sent SET d_nextpoll = now()");  // as if the step were over
  EXPECT_EQ(b.Fetch().size(), 500u);
  EXPECT_EQ(a.Fetch().size(), 1000u);
  EXPECT_EQ(Count(db, "c_statusholder = 'host-b 2' AND l_polls = 2"), 500);
}

TEST_F(StatusLeaseTest, APageWhoseLeaseRanOutGoesToTheNextWorkerAndOnlyItsHolderSettlesIt) {
  FreshDatabase db;
  SPTAVREL_NEED_DB(db);
  SeedWaiting(db, 10);
  WorkerSession dead(db.ConnInfo(), "dead"), live(db.ConnInfo(), "live");
  std::vector<std::string> page = dead.Fetch();
  ASSERT_EQ(page.size(), 10u);
  db.Exec("UPDATE tsms_sent SET d_nextpoll = now()");  // the step is over, the lease is not
  EXPECT_TRUE(live.Fetch().empty()) << "leased to a host that has not come back";
  db.Exec("UPDATE tsms_sent SET d_statuslease = now() - interval '1 second'");  // now it is
  EXPECT_EQ(live.Fetch(), page);
  // The first holder coming back late settles nothing of what the second holds now.
  dead.Call("pkg_sms_send.postponeStatusPoll", page);
  dead.Call("pkg_sms_send.releaseStatusPolls", page);
  EXPECT_EQ(Count(db, "c_statusholder = 'live' AND l_polls = 2 AND d_nextpoll > now()"), 10);
  // The holder puts half off by a step more and hands back the rest: those are due at once.
  std::vector<std::string> first(page.begin(), page.begin() + 5),
      rest(page.begin() + 5, page.end());
  live.Call("pkg_sms_send.postponeStatusPoll", first);
  live.Call("pkg_sms_send.releaseStatusPolls", rest);
  EXPECT_EQ(Count(db, "l_polls = 3 AND d_nextpoll BETWEEN now() + interval '39 s' AND "
                      "now() + interval '41 s'"),
            5);
  EXPECT_EQ(Count(db, "l_polls = 1 AND c_statusholder = '' AND d_statuslease IS NULL"), 5);
  EXPECT_EQ(dead.Fetch(), rest);
}

TEST_F(StatusLeaseTest, TheNextDueTimeIsNoneWhenNothingWaitsAndZeroWhenASegmentIsDue) {
  FreshDatabase db;
  SPTAVREL_NEED_DB(db);
  WorkerSession s(db.ConnInfo(), "h");
  EXPECT_EQ(s.NextDue(), "");
  SeedWaiting(db, 2);
  EXPECT_EQ(s.NextDue(), "0");
  db.Exec("UPDATE tsms_sent SET d_nextpoll = now() + interval '30 s' WHERE l_serialno = 1");
  EXPECT_EQ(s.NextDue(), "0");
  db.Exec("UPDATE tsms_sent SET d_nextpoll = now() + interval '20 s' WHERE l_serialno = 2");
  const int64_t due = std::stoll(s.NextDue());
  EXPECT_GT(due, 15000);
  EXPECT_LE(due, 20000);
  db.Exec("UPDATE tsms_sent SET c_sprptcode = 'DELIVRD'");
  EXPECT_EQ(s.NextDue(), "");
}

// Two hosts' status workers on one database and one gateway: every segment is asked about once
// in all, not once per host.
TEST_F(StatusLeaseTest, TwoStatusWorkersAskTheGatewayOncePerSegment) {
  StatusScenario s({"--status-delay-ms", "0"});
  SPTAVREL_NEED_DB(s.db);
  s.AddPipe(5, true, 0);
  const int kSegments = 3500;
  SeedWaiting(s.db, kSegments);
  TestHost other(s.db.ConnInfo());
  std::atomic<bool> starting_a{true}, starting_b{true};
  auto a = std::make_unique<TStatusThread>(&s.host.ctx, starting_a);
  auto b = std::make_unique<TStatusThread>(&other.ctx, starting_b);
  const std::string holder_a = a->Holder(), holder_b = b->Holder();
  EXPECT_NE(holder_a, holder_b);
  ASSERT_TRUE(WaitFor([&] { return s.Awaiting().empty(); }));
  a.reset();  // stops the run and waits for its exit line
  b.reset();
  EXPECT_EQ(s.sim.Total("getStatusCalls"), std::to_string(kSegments));
  EXPECT_EQ(Count(s.db, "c_sprptcode = 'UNDELIV'"), kSegments);
  // Both had their share (each page takes the other a good while to ask about).
  EXPECT_GT(Count(s.db, "c_statusholder = " + SqlText(holder_a)), 0);
  EXPECT_GT(Count(s.db, "c_statusholder = " + SqlText(holder_b)), 0);
}

// A host whose status worker took a page and died: the other host's worker, pausing the whole
// 30 minutes otherwise, asks about that page once its lease (2 s here, longer than the page's
// first step of 1 s) has run out.
TEST_F(StatusLeaseTest, APageLeftByAHostThatDiedIsCollectedByTheOtherOnceItsLeaseRunsOut) {
  StatusScenario s({"--status-delay-ms", "0"});
  SPTAVREL_NEED_DB(s.db);
  s.AddPipe(5, true, 30);
  s.db.Exec("UPDATE tsms_parameter SET c_value = '2' WHERE c_item = 'StatusLeaseSeconds'");
  s.db.Exec("UPDATE tsms_parameter SET c_value = '1' WHERE c_item = 'StatusPollSeconds'");
  SeedWaiting(s.db, 20);
  {
    WorkerSession dead(s.db.ConnInfo(), "the host that died");
    ASSERT_EQ(dead.Fetch().size(), 20u);
  }
  std::atomic<bool> starting{true};
  const auto started = std::chrono::steady_clock::now();
  auto live = std::make_unique<TStatusThread>(&s.host.ctx, starting);
  ASSERT_TRUE(WaitFor([&] { return s.Awaiting().empty(); }));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
  live.reset();
  EXPECT_EQ(s.sim.Total("getStatusCalls"), "20");
}

// A stop comes while the gateway is asked about the second of five segments: that one is finished,
// the three the worker did not get to are handed back, due at once for whoever fetches next
// instead of waiting out this run's lease.
TEST_F(StatusWorkerTest, AStopInTheMiddleOfAPageHandsTheRestBack) {
  auto& s = Scenario({"--status-delay-ms", "0"});
  SPTAVREL_NEED_DB(s.db);
  front_ = std::make_unique<GatewayFront>(s.sim.Url());
  s.AddPipe(kPipe, true)->DownWebAddresss.set(front_->Url());
  std::vector<std::string> refs, serials;
  for (int i = 0; i < 5; ++i) {
    refs.push_back(s.SendThroughGateway("13900139000", "m" + std::to_string(i)));
    serials.push_back(s.ArchiveAccepted(refs.back()));
  }
  std::atomic<TStatusThread*> running{nullptr};
  front_->WhenStatusOf(refs[1], [&] {
    EXPECT_TRUE(WaitFor([&] { return running.load() != nullptr; }));
    running.load()->Terminate();
  });
  Start();
  running.store(worker_.get());
  ASSERT_TRUE(DriveUntil([&] { return !worker_->Running(); }));
  EXPECT_EQ(s.Status(serials[0]), "0");
  EXPECT_EQ(s.Status(serials[1]), "0");
  for (size_t i = 2; i < serials.size(); ++i)
    EXPECT_EQ(s.db.Scalar("SELECT c_sprptcode || ' ' || c_statusholder || l_polls || ' ' || "
                          "(d_nextpoll <= now() AND d_statuslease IS NULL)::text FROM tsms_sent "
                          "WHERE l_sendserial = " + serials[i]),
              "-99999- 0 true")
        << "segment " << i;
}

}  // namespace
}  // namespace sptavrel::testing
