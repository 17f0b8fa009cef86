// A segment is sent once and recorded once: the send worker against a real PostgreSQL database
// and the gateway simulator, with what a crash leaves in its journal, values too long for their
// columns, messages that yield nothing or prepare differently, a holder taken by another
// session, a lease that may have run out, and a pooler that mixes sessions. The simulator's
// counts of accepted sends are held against the archive in every case.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "platform/text/text.h"
#include "src/contracts/gateway_replies.h"
#include "src/ledger/submission_journal.h"
#include "src/send/send_thread.h"
#include "tests/send/send_rig.h"

namespace sptavrel {
namespace {

using testing::ClockPump;
using testing::SendRig;
using namespace std::chrono_literals;

// Virtual time whose monotonic clock a test can move on alone, as if a call had taken that long.
class JumpEnv : public EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  SteadyPoint SteadyNow() override { return EnvWrapper::SteadyNow() + Millis(jump_.load()); }
  void Jump(Millis by) { jump_.fetch_add(by.count()); }

 private:
  std::atomic<int64_t> jump_{0};
};

class ExactlyOnceTest : public ::testing::Test {
 protected:
  explicit ExactlyOnceTest(std::vector<std::string> gateway_args = {"--account",
                                                                    "user1:pass1:100000"})
      : rig(std::move(gateway_args)) {}
  void SetUp() override { SPTAVREL_NEED_DB(rig.db); }
  ~ExactlyOnceTest() override { StopAll(); }

  TSendThread* Start(int32_t pipe_no = 1, int32_t thread_no = 1, Env* env = nullptr,
                     std::shared_ptr<SendState> state = nullptr) {
    workers_.push_back(std::make_unique<TSendThread>(
        &rig.host->ctx, pipe_no, thread_no, rig.WorkerSettings(), env ? *env : rig.clock, state));
    return workers_.back().get();
  }
  void StopAll() {
    for (auto& w : workers_) w->Terminate();
    workers_.clear();  // each waits for its thread; the pump keeps their pauses short
  }
  bool Ended(TSendThread* w) {
    return SendRig::Eventually([&] { return !w->Running(); });
  }
  bool Drained() {
    return SendRig::Eventually([&] { return rig.QueueCount() == 0; });
  }
  // A journal of pipe 1, worker 1 in the rig's state folder, as a run that died left it.
  std::unique_ptr<SubmissionJournal> Journal() {
    mkdir(rig.StateDir().c_str(), 0700);
    return std::make_unique<SubmissionJournal>(DefaultEnv(), JournalPath(rig.StateDir(), 1, 1));
  }
  static SubmissionBegin Begin(int64_t serial, const std::string& content) {
    SubmissionBegin b;
    b.Key = {serial, 1};
    b.Last = true;
    b.PipeNo = 1;
    b.Mobile = "13800000001";
    b.Content = content;
    b.User = "tester";
    return b;
  }
  // The journal of a run that died once the gateway had answered message `serial` (the reply's
  // text judged as the worker judges it), before its archive record.
  void DiedAfterReply(int64_t serial, const std::string& content, const std::string& text) {
    auto journal = Journal();
    journal->Begin(Begin(serial, content));
    journal->Reply({{serial, 1}, OutcomeOfReply(text)});
  }
  std::string Column(const std::string& column, int64_t serial) {
    return rig.db.Scalar("SELECT " + column +
                         " FROM tsms_sent WHERE l_serialno = " + std::to_string(serial));
  }

  SendRig rig;
  THostMetrics metrics;  // handed to the workers by the tests that count; outlives them
  ClockPump pump{rig.clock};
  JumpEnv jump_env{rig.clock};  // outlives the workers that use it
  std::vector<std::unique_ptr<TSendThread>> workers_;
};

TEST_F(ExactlyOnceTest, AReplyFoundInTheJournalIsArchivedAndNotSentAgain) {
  rig.AddPipe(1, 1);
  rig.Enqueue(5, 1, "13800000001", "sent before the crash");
  DiedAfterReply(5, "sent before the crash", "success;0;REF-BEFORE");
  Start();
  ASSERT_TRUE(Drained());
  EXPECT_EQ(Column("c_spseq1", 5), "REF-BEFORE");
  EXPECT_EQ(Column("c_sprptcode", 5), "-99999-");
  EXPECT_EQ(rig.gateway->Total("segments"), "0");
}

// The host died between the held reply and its done record: the gateway sent nothing, so the
// segment is neither archived from the journal nor taken for a call in doubt; it goes out with
// its message, once.
TEST_F(ExactlyOnceTest, AHeldReplyFoundInTheJournalIsNeitherArchivedNorInDoubt) {
  rig.AddPipe(1, 1);
  rig.Enqueue(5, 1, "13800000001", "held before the crash");
  DiedAfterReply(5, "held before the crash", "hold;insufficient balance");
  Start();
  ASSERT_TRUE(Drained());
  EXPECT_EQ(rig.ArchiveCount("l_serialno = 5"), 1);
  EXPECT_EQ(Column("c_sprptcode", 5), "-99999-");
  EXPECT_NE(Column("c_spseq1", 5), "") << "the reference of the send made now";
  EXPECT_EQ(rig.gateway->Total("segments"), "1");
  EXPECT_EQ(rig.Logged("outcome unknown"), 0);
  EXPECT_EQ(rig.Logged("the gateway held the account and sent nothing"), 1);
}

TEST_F(ExactlyOnceTest, ACallInFlightWhenTheHostDiedIsArchivedAsFailedAndNeverSent) {
  rig.AddPipe(1, 1);
  rig.Enqueue(5, 1, "13800000001", "in flight");
  Journal()->Begin(Begin(5, "in flight"));
  rig.host->ctx.Metrics = &metrics;
  Start();
  ASSERT_TRUE(Drained());
  EXPECT_EQ(metrics.ForPipe(1).InDoubt.load(), 1u);
  EXPECT_EQ(Column("c_spstatus", 5), "1");
  EXPECT_EQ(Column("c_casue", 5), kOutcomeUnknown);
  EXPECT_EQ(Column("c_sprptcode", 5), "");
  EXPECT_EQ(rig.gateway->Total("segments"), "0");
  EXPECT_EQ(rig.Logged("outcome unknown: the host stopped during the call; archived as failed"), 1);
}

// The operator who prefers a repeat to a loss gets the segment sent once more, and only once:
// a resend whose own outcome is unknown is archived as failed.
TEST_F(ExactlyOnceTest, InDoubtResendSendsTheSegmentOnceMore) {
  rig.host->ctx.InDoubtResend = true;
  rig.AddPipe(1, 1);
  rig.Enqueue(5, 1, "13800000001", "resend me");
  rig.Enqueue(6, 1, "13800000002", "resent already");
  {
    auto journal = Journal();
    journal->Begin(Begin(5, "resend me"));
    SubmissionBegin resent = Begin(6, "resent already");
    resent.Mobile = "13800000002";
    resent.Resend = true;
    journal->Begin(resent);
  }
  Start();
  ASSERT_TRUE(Drained());
  EXPECT_EQ(Column("c_sprptcode", 5), "-99999-");
  EXPECT_NE(Column("c_spseq1", 5), "");
  EXPECT_EQ(Column("c_casue", 6), kOutcomeUnknown);
  EXPECT_EQ(rig.gateway->Total("segments"), "1");
}

class DryAccountOnceTest : public ExactlyOnceTest {
 protected:
  DryAccountOnceTest() : ExactlyOnceTest({"--account", "user1:pass1:0"}) {}
};

// The gateway held the resend, so it was not made: the segment stays in doubt and is archived as
// failed, as when it cannot be sent again now for another reason.
TEST_F(DryAccountOnceTest, AnInDoubtResendThatTheGatewayHoldsIsArchivedAsFailed) {
  rig.host->ctx.InDoubtResend = true;
  rig.AddPipe(1, 1);
  rig.Enqueue(5, 1, "13800000001", "resend me");
  Journal()->Begin(Begin(5, "resend me"));
  Start();
  ASSERT_TRUE(Drained());
  EXPECT_EQ(Column("c_casue", 5), kOutcomeUnknown);
  EXPECT_EQ(rig.gateway->Total("segments"), "0");
  EXPECT_EQ(rig.gateway->Total("held"), "1");
  EXPECT_EQ(rig.Logged("it could not be sent again now, so it is archived as failed"), 1);
}

TEST_F(ExactlyOnceTest, AMessageThatYieldsNoSegmentIsArchivedOnceAsFailed) {
  rig.AddPipe(1, 1);
  rig.Enqueue(5, 1, "13800000001", "");
  Start();
  ASSERT_TRUE(Drained());
  EXPECT_EQ(rig.ArchiveCount("l_serialno = 5"), 1);
  EXPECT_EQ(Column("c_spstatus", 5), "1");
  EXPECT_EQ(Column("c_casue", 5), "empty content");
  EXPECT_EQ(rig.gateway->Total("segments"), "0");
}

// A long-mode text longer than its archive column and a login name longer than its own were
// refused by the archive after every send, and sent again without end.
TEST_F(ExactlyOnceTest, ValuesLongerThanTheirColumnsAreCutAndTheSegmentIsSentOnce) {
  rig.AddPipe(1, 1)->UseLong = 7;
  rig.host->op.LoginName = std::string(51, 'u');
  std::string text;
  while (text::CharCount(text) < 2100) text += "长短信内容";
  text = text::CutToChars(text, 2100);
  rig.Enqueue(5, 1, "13800000001", text);
  Start();
  ASSERT_TRUE(Drained());
  EXPECT_EQ(rig.ArchiveCount("l_serialno = 5"), 1);
  EXPECT_EQ(Column("char_length(c_content)", 5), "2000");
  EXPECT_EQ(Column("char_length(c_user)", 5), "50");
  EXPECT_EQ(Column("c_sprptcode", 5), "-99999-") << Column("c_casue", 5);
  EXPECT_EQ(rig.gateway->Total("segments"), "1");
  EXPECT_EQ(rig.Logged("the archive record is cut to the sizes of its fields"), 1);
}

TEST_F(ExactlyOnceTest, AMessageThatNowPreparesIntoOtherSegmentsIsLeftForTheOperator) {
  rig.AddPipe(1, 1);
  rig.Enqueue(5, 1, "13800000001", std::string(150, 'x'));
  // Its first segment was archived with other settings.
  rig.db.Exec(
      "CALL pkg_sms_send.sendarchive('0', '5', '0', 1, 'another cut', 'tester', 0, 0, 0, "
      "'REF1', '', 1, '0', '', '-99999-')");
  rig.host->ctx.Metrics = &metrics;
  Start();
  ASSERT_TRUE(SendRig::Eventually([&] {
    return rig.db.Scalar("SELECT d_stranded IS NOT NULL FROM tsms_send WHERE l_serialno = 5") ==
           "t";
  }));
  EXPECT_TRUE(SendRig::Eventually([&] { return metrics.ForPipe(1).Stranded.load() == 1; }));
  EXPECT_EQ(rig.ArchiveCount("l_serialno = 5"), 1);
  EXPECT_EQ(rig.gateway->Total("segments"), "0");
  EXPECT_EQ(rig.Logged("now prepares into other segments: left queued for the operator"), 1);
}

// Another live session holds this worker's holder (a copy of the installation elsewhere): the
// worker waits for it to go, then ends with the session named, having sent nothing.
TEST_F(ExactlyOnceTest, AHolderInUseByAnotherSessionEndsTheWorkerWithThatSessionNamed) {
  rig.AddPipe(1, 1);
  rig.Enqueue(5, 1, "13800000001", "first");
  Start();
  ASSERT_TRUE(Drained());
  auto copy = std::make_shared<SendState>();
  copy->StateDir = rig.StateDir() + "-copy";
  mkdir(copy->StateDir.c_str(), 0700);
  copy->Instance = SendState::Open()->Instance;
  TSendThread* second = Start(1, 1, nullptr, copy);
  ASSERT_TRUE(Ended(second));
  EXPECT_EQ(rig.Logged("获取待发短信出错,短信发送线程即将退出：holder "), 1);
  EXPECT_EQ(rig.Logged("is in use by another session (backend "), 2);  // waited, then ended
  EXPECT_EQ(rig.Logged(", application sptavrel "), 2);
  EXPECT_EQ(rig.gateway->Total("segments"), "1");
}

TEST_F(ExactlyOnceTest, ASecondWorkerOnTheSameJournalSendsNothing) {
  rig.AddPipe(1, 1);
  auto state = SendState::Open();
  Start(1, 1, nullptr, state);
  TSendThread* second = Start(1, 1, nullptr, state);
  ASSERT_TRUE(Ended(second));
  EXPECT_EQ(rig.Logged("cannot use its journal, so it sends nothing: "), 1);
  EXPECT_EQ(rig.Logged("send-1-1.journal is in use by another writer"), 1);
}

class SlowGatewayOnceTest : public ExactlyOnceTest {
 protected:
  SlowGatewayOnceTest()
      : ExactlyOnceTest({"--account", "user1:pass1:100000", "--latency-ms", "300"}) {}
};

// The lease may have run out while the worker was busy: it fetches again before it sends more,
// and every message is still sent once.
TEST_F(SlowGatewayOnceTest, NoSegmentIsSentOnceTheLeaseMayHaveRunOut) {
  rig.AddPipe(1, 1);
  for (int i = 1; i <= 3; ++i)
    rig.Enqueue(i, 1, "1380000000" + std::to_string(i), "m" + std::to_string(i));
  Start(1, 1, &jump_env);
  ASSERT_TRUE(SendRig::Eventually([&] { return rig.gateway->Total("segments") != "0"; }));
  jump_env.Jump(Millis(std::chrono::seconds(600)));
  ASSERT_TRUE(Drained());
  EXPECT_GE(rig.Logged("the lease of its rows may run out before another segment is sent"), 1);
  EXPECT_EQ(rig.ArchiveCount(), 3);
  EXPECT_EQ(rig.gateway->Total("segments"), "3");
  EXPECT_EQ(rig.gateway->Total("repeatedPairs"), "0");
}

// A pooler in transaction mode hands the calls of one connection to several server sessions; the
// holder's lock would stay in one while another hands out its rows.
TEST_F(ExactlyOnceTest, RowsHandedOutByAnotherSessionThanTheConnectionsAreNotSent) {
  rig.WrapFetch(
      "l_serialno bigint, c_mobile text, c_content text, c_priority text, d_createdate timestamp, "
      "c_addadvert text, l_archived integer, l_backendpid integer",
      "d.l_serialno, d.c_mobile, d.c_content, d.c_priority, d.d_createdate, d.c_addadvert, "
      "d.l_archived, d.l_backendpid + 1");
  rig.AddPipe(1, 1);
  rig.Enqueue(5, 1, "13800000001", "not through a pooler");
  TSendThread* w = Start();
  ASSERT_TRUE(Ended(w));
  EXPECT_EQ(rig.Logged("a connection pooler in transaction mode cannot keep a holder's lock"), 1);
  EXPECT_EQ(rig.gateway->Total("segments"), "0");
  EXPECT_EQ(rig.QueueCount(), 1);
}

}  // namespace
}  // namespace sptavrel
