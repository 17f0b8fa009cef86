// The status worker against a real database and the gateway simulator over real HTTP, with its
// pauses in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/text.h"
#include "src/common/service_log.h"
#include "src/common/untpub.h"
#include "src/contracts/tavrel_calls.h"
#include "src/status/status_thread.h"
#include "tests/status/gateway_front.h"
#include "tests/status/status_worker_fixture.h"

namespace sptavrel::testing {
namespace {

TEST_F(StatusWorkerTest, AcceptedSegmentsGetTheGatewaysStatusAndLeaveTheAwaitingSet) {
  auto& s = Scenario({"--status-delay-ms", "0", "--fail-status-every", "2"});
  SPTAVREL_NEED_DB(s.db);
  s.AddPipe(kPipe, true);
  std::vector<std::string> serials, references;
  for (int i = 0; i < 6; ++i) {
    references.push_back(
        s.SendThroughGateway("1380013800" + std::to_string(i), "m" + std::to_string(i)));
    serials.push_back(s.ArchiveAccepted(references.back()));
  }
  ASSERT_EQ(s.Awaiting().size(), serials.size());

  Start();
  ASSERT_TRUE(DriveUntil([&] { return s.Awaiting().empty(); }));

  auto account =
      ParseAccountInfo(GatewayGetInfo(s.sim.Url(), kSimUser, TEncrypt::MD5Digest(kSimPassword)));
  ASSERT_TRUE(account);
  std::vector<std::string> seen;
  for (size_t i = 0; i < serials.size(); ++i) {
    std::string reply = text::Trim(
        GatewayGetStatus(s.sim.Url(), account->AccountNo, account->AccountRef, references[i]));
    StatusDecision expected = DecideStatus(reply);
    ASSERT_NE(expected, StatusDecision::NoStatus) << reply;
    EXPECT_EQ(s.Status(serials[i]), StatusCode(expected)) << "reply " << reply;
    EXPECT_EQ(s.ReportCode(serials[i]),
              expected == StatusDecision::Delivered ? "DELIVRD" : "UNDELIV");
    EXPECT_GE(
        CountMessages(Format("Tavrel通道%d状态线程获取短信发送状态成功，webservice返回的消息是：%s",
                             kPipe, reply.c_str())),
        1);
    seen.push_back(s.Status(serials[i]));
  }
  EXPECT_NE(std::find(seen.begin(), seen.end(), "0"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "1"), seen.end());
}

TEST_F(StatusWorkerTest, GetStatusFailingForOneRowSkipsOnlyThatRow) {
  auto& s = Scenario({"--status-delay-ms", "0"});
  SPTAVREL_NEED_DB(s.db);
  front_ = std::make_unique<GatewayFront>(s.sim.Url());
  s.AddPipe(kPipe, true)->DownWebAddresss.set(front_->Url());
  std::string refs[3], serials[3];
  for (int i = 0; i < 3; ++i) {
    refs[i] = s.SendThroughGateway("13900139000", "m" + std::to_string(i));
    serials[i] = s.ArchiveAccepted(refs[i]);
  }
  front_->FailStatusOf(refs[1]);
  Start();
  std::string failed = Line("Tavrel通道%d状态线程获取短信发送状态失败，webservice返回的消息是：");
  ASSERT_TRUE(DriveUntil([&] {
    return s.Status(serials[0]) == "0" && s.Status(serials[2]) == "0" && CountMessages(failed) >= 1;
  }));
  Stop();
  EXPECT_EQ(s.ReportCode(serials[1]), "-99999-");
  EXPECT_EQ(s.Awaiting(), std::vector<std::string>{serials[1]});
  // Asked about again only once its next poll is due, not at every pass.
  EXPECT_EQ(s.db.Scalar("SELECT l_polls::text || ' ' || (d_nextpoll > now())::text FROM tsms_sent "
                        "WHERE l_sendserial = " +
                        serials[1]),
            "1 true");
  // File only: the display never shows a failed query.
  for (const auto& shown : s.host.log.TakeDisplay())
    EXPECT_EQ(shown.Text.find("获取短信发送状态失败"), std::string::npos) << shown.Text;
}

// A gateway that cannot be asked (503, or 429): the page goes back whole, each
// segment due at once and without a poll counted, the worker looks again 1 s later and twice as
// long while it stays away, with one line; once the gateway answers, every status comes within
// that wait, instead of minutes later when each segment's put-off poll would be due.
TEST_F(StatusWorkerTest, APageTheGatewayCannotBeAskedAboutIsHandedBackWholeAndAskedOnceItIsBack) {
  for (const char* mode : {"503", "429"}) {
    SCOPED_TRACE(mode);
    auto& s = Scenario({"--status-delay-ms", "0"});
    SPTAVREL_NEED_DB(s.db);
    s.AddPipe(kPipe, true);
    std::vector<std::string> serials;
    for (int i = 0; i < 4; ++i)
      serials.push_back(s.ArchiveAccepted(
          s.SendThroughGateway("1390013900" + std::to_string(i), "m" + std::to_string(i))));
    s.sim.SetFault(SimFault(mode).Op("GetStatus"));
    Start();
    const std::string away = Line("Tavrel通道%d状态线程 cannot ask the gateway about statuses (");
    ASSERT_TRUE(DriveUntil([&] { return CountContaining(away) == 1; }));
    ASSERT_TRUE(clock_.WaitParkedIn(1));
    EXPECT_EQ(s.db.Scalar("SELECT max(l_polls)::text || ' ' || bool_and(d_nextpoll <= now())::text "
                          "FROM tsms_sent"),
              "0 true")
        << "put off by a poll";
    EXPECT_EQ(s.sim.FaultCount(mode), "1") << "the rest of the page was asked about";
    s.sim.ClearFault();
    ASSERT_TRUE(DriveUntil([&] { return s.Awaiting().empty(); }));
    Stop();
    EXPECT_EQ(CountContaining(away), 1);
    for (const std::string& serial : serials) EXPECT_NE(s.Status(serial), "") << serial;
  }
}

TEST_F(StatusWorkerTest, RepliesAreTrimmedBeforeTheStatusIsDecided) {
  auto& s = Scenario({"--status-delay-ms", "0"});
  SPTAVREL_NEED_DB(s.db);
  front_ = std::make_unique<GatewayFront>(s.sim.Url());
  s.AddPipe(kPipe, true)->DownWebAddresss.set(front_->Url());
  std::string ref = s.SendThroughGateway("13900139000", "padded");
  std::string serial = s.ArchiveAccepted(ref);
  // Untrimmed, the ';' would not be the last character and the segment would count as failed.
  front_->PadStatusOf(ref, " \t\x01", "\r\n ");
  Start();
  ASSERT_TRUE(DriveUntil([&] { return s.Awaiting().empty(); }));
  Stop();
  EXPECT_EQ(s.Status(serial), "0");
  EXPECT_EQ(
      CountMessages(Line("Tavrel通道%d状态线程获取短信发送状态成功，webservice返回的消息是：0;")),
      1);
}

TEST_F(StatusWorkerTest, StartsWithItsConnectionLinesInOrder) {
  auto& s = Scenario({"--status-delay-ms", "0"});
  SPTAVREL_NEED_DB(s.db);
  s.AddPipe(kPipe, true, 30);
  Start();
  ASSERT_TRUE(clock_.WaitParkedIn(1));  // the pause after the first, empty, fetch
  std::vector<std::string> expected = {Line("Tavrel通道%d状态线程开始运行"),
                                       Line("Tavrel通道%d状态线程开始连接客服数据库..."),
                                       Line("Tavrel通道%d状态线程连接客服数据库成功！")};
  EXPECT_EQ(Messages(), expected);
  Stop();
  expected.push_back(Line("Tavrel通道%d状态线程退出"));
  EXPECT_EQ(Messages(), expected);
  EXPECT_FALSE(starting_.load());
}

// A segment the gateway has no status for yet is asked about again once its next poll is due,
// 10 s after the first poll and twice as long after each next one, not at every pass: the fetch
// that follows finds nothing due, and the worker pauses until the first segment is due.
TEST_F(StatusWorkerTest, RepliesWithoutStatusPushTheNextPollBackAndWriteNothing) {
  auto& s = Scenario({kNoStatusYet[0], kNoStatusYet[1]});
  SPTAVREL_NEED_DB(s.db);
  s.AddPipe(kPipe, true, 30);
  std::string a = s.SeedAccepted("a"), b = s.SeedAccepted("b");
  Start();
  std::string empty_reply =
      Line("Tavrel通道%d状态线程获取短信发送状态成功，webservice返回的消息是：");
  ASSERT_TRUE(clock_.WaitParkedIn(1));  // the pause after the fetch that found nothing due
  EXPECT_EQ(CountMessages(empty_reply), 2);
  auto next_poll = [&](const std::string& serial) {
    return s.db.Scalar(
        "SELECT l_polls::text || ' ' || round(extract(epoch FROM d_nextpoll - "
        "now()))::text FROM tsms_sent WHERE l_sendserial = " +
        serial);
  };
  EXPECT_EQ(next_poll(a), "1 10");
  s.db.Exec("UPDATE tsms_sent SET d_nextpoll = now()");  // as if 10 s had passed
  ASSERT_TRUE(DriveUntil([&] { return CountMessages(empty_reply) >= 4; }));
  Stop();
  EXPECT_EQ(next_poll(b), "2 20");
  for (const auto& serial : {a, b}) {
    EXPECT_EQ(s.Status(serial), "");
    EXPECT_EQ(s.ReportCode(serial), "-99999-");
  }
  EXPECT_EQ(s.Awaiting(), (std::vector<std::string>{a, b}));
}

TEST_F(StatusWorkerTest, EachUplinkSelectorCallsItsOwnPackage) {
  struct Case {
    const char* selector;
    const char* package;
  };
  const Case cases[] = {
      {"1", "pkg_sms_up_base"}, {"0", "pkg_sms_up"}, {"", "pkg_sms_up"}, {"01", "pkg_sms_up"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("selector '") + c.selector + "'");
    auto& s = Scenario({"--status-delay-ms", "0"});
    SPTAVREL_NEED_DB(s.db);
    s.db.Exec(
        "CREATE TABLE dofail_calls (pkg text, serial text, status text, reporttime text,"
        " errorcode text, errormsg text, pipeno text)");
    for (std::string package : {"pkg_sms_up", "pkg_sms_up_base"})
      s.ReplaceDoFail(package, "INSERT INTO dofail_calls VALUES ('" + package +
                                   "', p_sendserial, p_spstatus, p_reporttime, p_errorcode,"
                                   " p_errormsg, p_pipeno); UPDATE tsms_sent SET c_sprptcode ="
                                   " 'MARKED' WHERE l_sendserial = p_sendserial::bigint;");
    s.host.ctx.UplinkSelector = c.selector;
    s.AddPipe(kPipe, true, 30);
    std::string serial = s.SeedAccepted("x");
    Start();
    ASSERT_TRUE(
        DriveUntil([&] { return s.db.Scalar("SELECT count(*) FROM dofail_calls") == "1"; }));
    Stop();
    auto rows = s.db.Rows("SELECT * FROM dofail_calls");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{c.package, serial, "0", "", "", "", "44"}));
  }
}

TEST_F(StatusWorkerTest, FailedStatusWriteIsLoggedAndTheRowStaysAwaiting) {
  auto& s = Scenario({"--status-delay-ms", "0"});
  SPTAVREL_NEED_DB(s.db);
  s.ReplaceDoFail("pkg_sms_up", "RAISE EXCEPTION 'archive is read-only';");
  s.AddPipe(kPipe, true);
  std::string serial = s.SeedAccepted("x");
  Start();
  std::string error = Line("Tavrel通道%d状态线程更新短信已发表的c_spstatus出错：");
  std::string queried = Line("Tavrel通道%d状态线程获取短信发送状态成功，webservice返回的消息是：");
  // The row comes back with every pass; the same failure is told once per 30 s, not per pass.
  ASSERT_TRUE(DriveUntil([&] { return CountContaining(queried) >= 5; }));
  Stop();
  EXPECT_EQ(CountContaining(error), 1) << [&] {
    std::string a;
    for (auto& m : Messages()) a += m + "\n";
    return a;
  }();
  EXPECT_EQ(CountContaining("archive is read-only"), 1);
  EXPECT_EQ(s.ReportCode(serial), "-99999-");
  EXPECT_EQ(s.Awaiting(), std::vector<std::string>{serial});
}

// The server ends the worker's session in the middle of a write: the worker reconnects and
// writes the status again, instead of leaving it (and every later row) to fail.
TEST_F(StatusWorkerTest, AStatusWriteLostWithTheConnectionIsWrittenAfterReconnecting) {
  auto& s = Scenario({"--status-delay-ms", "0"});
  SPTAVREL_NEED_DB(s.db);
  s.db.Exec("CREATE SEQUENCE t_writes");
  s.ReplaceDoFail("pkg_sms_up",
                  std::string("IF nextval('t_writes') = 1 THEN "
                              "PERFORM pg_terminate_backend(pg_backend_pid()); END IF; ") +
                      StatusScenario::kRecordReport);
  s.AddPipe(kPipe, true);
  std::string first = s.SeedAccepted("x"), second = s.SeedAccepted("y");
  Start();
  ASSERT_TRUE(DriveUntil(
      [&] { return s.ReportCode(first) != "-99999-" && s.ReportCode(second) != "-99999-"; }));
  Stop();
  EXPECT_EQ(s.ReportCode(first), "DELIVRD");
  EXPECT_EQ(s.ReportCode(second), "DELIVRD");
  EXPECT_EQ(CountContaining(Line("Tavrel通道%d状态线程更新短信已发表的c_spstatus出错：")), 1);
  EXPECT_EQ(CountContaining(Line("Tavrel通道%d状态线程重新连接客服数据库成功 (the database was "
                                 "away for ")),
            1);
}

TEST_F(StatusWorkerTest, LostConnectionWhileFetchingIsLoggedAndReconnected) {
  auto& s = Scenario({kNoStatusYet[0], kNoStatusYet[1]});
  SPTAVREL_NEED_DB(s.db);
  // Every pass asks again at once, so the worker keeps fetching while the server drops it.
  s.db.Exec("UPDATE tsms_parameter SET c_value = '0' WHERE c_item = 'StatusPollSeconds'");
  s.AddPipe(kPipe, true);
  s.SeedAccepted("x");
  Start();
  std::string queried = Line("Tavrel通道%d状态线程获取短信发送状态成功，webservice返回的消息是：");
  ASSERT_TRUE(DriveUntil([&] { return CountMessages(queried) >= 1; }));
  ASSERT_GE(s.db.TerminateBackends(), 1);
  std::string broken = Line("Tavrel通道%d状态线程同客服数据库的连接断开：");
  ASSERT_TRUE(DriveUntil([&] { return CountContaining(broken) >= 1; }));
  // Rows are waiting, so the half second after the reconnection, in steps a stop can cut short,
  // is the worker's first pause; the fetch after it works, and the outage ends with its line.
  const std::string back = Line("Tavrel通道%d状态线程重新连接客服数据库成功");
  ASSERT_TRUE(DriveUntil([&] { return CountContaining(back) >= 1; }));
  const std::vector<Millis> sleeps = clock_.Sleeps();
  ASSERT_GE(sleeps.size(), 5u);
  EXPECT_EQ(std::vector<Millis>(sleeps.begin(), sleeps.begin() + 5),
            std::vector<Millis>(5, Millis(100)));
  auto m = Messages();
  auto at = std::find_if(m.begin(), m.end(), [&](auto& x) { return x.rfind(broken, 0) == 0; });
  ASSERT_NE(at, m.end());
  EXPECT_NE(at->find("NO CONNECTION TO THE SERVER"), std::string::npos) << *at;
  ASSERT_GE(m.end() - at, 2);
  EXPECT_EQ(at[1], back + " (the database was away for 0.5 s)");
  int before = CountMessages(queried);
  EXPECT_TRUE(DriveUntil([&] { return CountMessages(queried) >= before + 2; }));
  Stop();
}

TEST_F(StatusWorkerTest, OtherFetchErrorEndsTheRunAfterAFifthOfASecond) {
  auto& s = Scenario({"--status-delay-ms", "0"});
  SPTAVREL_NEED_DB(s.db);
  s.db.Exec("DROP FUNCTION pkg_sms_send.getunsignstatussms");
  s.AddPipe(kPipe, true);
  Start();
  ASSERT_TRUE(DriveUntil([&] { return !worker_->Running(); }));
  auto m = Messages();
  ASSERT_GE(m.size(), 2u);
  EXPECT_EQ(
      m[m.size() - 2].rfind(Line("Tavrel通道%d状态线程获取已发短信出错,状态线程即将退出："), 0), 0u)
      << m[m.size() - 2];
  EXPECT_EQ(m.back(), Line("Tavrel通道%d状态线程退出"));
  EXPECT_EQ(clock_.Sleeps(), std::vector<Millis>{Millis(200)});
  EXPECT_FALSE(starting_.load());
}

TEST_F(StatusWorkerTest, MissingColumnEndsTheRunWithOnlyTheExitLine) {
  auto& s = Scenario({"--status-delay-ms", "0"});
  SPTAVREL_NEED_DB(s.db);
  s.db.Exec("DROP FUNCTION pkg_sms_send.getunsignstatussms");
  s.db.Exec(
      "CREATE FUNCTION pkg_sms_send.getunsignstatussms(p_pipe varchar, p_rptcode varchar,"
      " p_inday integer) RETURNS TABLE (l_sendserial bigint) LANGUAGE sql AS"
      " $$ SELECT 1::bigint $$");
  s.AddPipe(kPipe, true);
  Start();
  ASSERT_TRUE(DriveUntil([&] { return !worker_->Running(); }));
  std::vector<std::string> expected = {
      Line("Tavrel通道%d状态线程开始运行"), Line("Tavrel通道%d状态线程开始连接客服数据库..."),
      Line("Tavrel通道%d状态线程连接客服数据库成功！"), Line("Tavrel通道%d状态线程退出")};
  EXPECT_EQ(Messages(), expected);
}

TEST_F(StatusWorkerTest, RefusedAccountEndsTheRunWithTheReplyAsTheError) {
  auto& s = Scenario({"--status-delay-ms", "0"});
  SPTAVREL_NEED_DB(s.db);
  s.AddPipe(kPipe, true)->Password.set("wrong");
  Start();
  ASSERT_TRUE(DriveUntil([&] { return !worker_->Running(); }));
  auto m = Messages();
  ASSERT_GE(m.size(), 3u);
  const std::string& error = m[m.size() - 3];
  EXPECT_EQ(error.rfind("获取用户信息出错: ", 0), 0u) << error;
  EXPECT_EQ(m[m.size() - 2], error);  // once for the display, once more in detail
  EXPECT_EQ(m.back(), Line("Tavrel通道%d状态线程退出"));
}

// Whole seconds since the end of the empty fetch must exceed the setting: 1801 s for 30 minutes,
// 1 s for 0. A row that can get its status shows when the next fetch happened.
TEST_F(StatusWorkerTest, PauseAfterAnEmptyFetchLastsWholeSecondsBeyondTheSetting) {
  struct Case {
    int32_t minutes;
    Millis next_fetch;
  };
  for (const Case& c : {Case{30, Millis(1801000)}, Case{0, Millis(1000)}}) {
    SCOPED_TRACE(c.minutes);
    auto& s = Scenario({"--status-delay-ms", "0"});
    SPTAVREL_NEED_DB(s.db);
    s.AddPipe(kPipe, true, c.minutes);
    size_t first = clock_.SleepCount() + 1;
    Start();
    ASSERT_TRUE(clock_.WaitParkedIn(first));
    std::string serial = s.SeedAccepted("late");
    ASSERT_TRUE(clock_.AdvanceToNextPause(c.next_fetch - Millis(200)));
    ASSERT_TRUE(clock_.AdvanceToNextPause(Millis(100)));
    EXPECT_EQ(s.ReportCode(serial), "-99999-") << "fetched too early";
    ASSERT_TRUE(clock_.AdvanceToNextPause(Millis(100)));
    EXPECT_EQ(s.Status(serial), "0") << "not fetched at " << c.next_fetch.count() << " ms";
    auto sleeps = clock_.Sleeps();
    EXPECT_TRUE(std::all_of(sleeps.begin() + first - 1, sleeps.end(),
                            [](Millis m) { return m == Millis(100); }));
    Stop();
  }
}

// The pause runs on the monotonic clock: the wall clock stepped back an hour and then forward a
// day during it changes nothing.
TEST_F(StatusWorkerTest, AWallClockStepDuringThePauseNeitherLengthensNorShortensIt) {
  auto& s = Scenario({"--status-delay-ms", "0"});
  SPTAVREL_NEED_DB(s.db);
  s.AddPipe(kPipe, true, 30);
  Start();
  ASSERT_TRUE(clock_.WaitParkedIn(1));
  std::string serial = s.SeedAccepted("late");
  clock_.Virtual().StepWallClock(-Millis(std::chrono::hours(1)));
  ASSERT_TRUE(clock_.AdvanceToNextPause(Millis(900000)));
  clock_.Virtual().StepWallClock(Millis(std::chrono::hours(24)));
  ASSERT_TRUE(clock_.AdvanceToNextPause(Millis(1801000 - 900000 - 100)));
  EXPECT_EQ(s.ReportCode(serial), "-99999-") << "the forward step shortened the pause";
  ASSERT_TRUE(clock_.AdvanceToNextPause(Millis(100)));
  EXPECT_EQ(s.Status(serial), "0") << "the backward step lengthened the pause";
  Stop();
}

TEST_F(StatusWorkerTest, PauseSettingIsReadAnewWhileWaiting) {
  auto& s = Scenario({"--status-delay-ms", "0"});
  SPTAVREL_NEED_DB(s.db);
  TTavrelSetItem* pipe = s.AddPipe(kPipe, true, 30);
  Start();
  ASSERT_TRUE(clock_.WaitParkedIn(1));
  std::string serial = s.SeedAccepted("edited");
  pipe->StatusPauseMinute = 0;  // as the settings dialog does while the worker runs
  ASSERT_TRUE(clock_.AdvanceToNextPause(Millis(900)));
  EXPECT_EQ(s.ReportCode(serial), "-99999-");
  ASSERT_TRUE(clock_.AdvanceToNextPause(Millis(100)));
  EXPECT_EQ(s.Status(serial), "0");
}

TEST_F(StatusWorkerTest, StopDuringThePauseIsSeenWithinOneStep) {
  auto& s = Scenario({"--status-delay-ms", "0"});
  SPTAVREL_NEED_DB(s.db);
  s.AddPipe(kPipe, true, 30);
  Start();
  ASSERT_TRUE(clock_.WaitParkedIn(1));
  ASSERT_TRUE(clock_.AdvanceToNextPause(Millis(100)));
  size_t pauses = clock_.SleepCount();
  worker_->Terminate();
  EXPECT_TRUE(worker_->Running());
  clock_.Virtual().Advance(Millis(100));
  // Real time only: no virtual time passes after this one step.
  EXPECT_TRUE(WaitFor([&] { return !worker_->Running(); }));
  EXPECT_EQ(clock_.SleepCount(), pauses);
  EXPECT_EQ(Messages().back(), Line("Tavrel通道%d状态线程退出"));
}

}  // namespace
}  // namespace sptavrel::testing
