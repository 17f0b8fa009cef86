// The rules that keep a segment sent once, each shown where it matters, against a real database:
// the journal knows of a call before the gateway is asked; nothing goes out once the lease fence
// may have closed; a reconnection drops the rest of the batch; a due window's records are made
// while the gateway answers the next segment, and made again should their session end meanwhile;
// a message that another worker's journal holds is left alone; the journal is made durable
// before a stop or a failed archive leaves its outcomes to the next run. Every interleaving is
// written out: one thread drives the workers, and the gateway's hook is another worker's turn
// during a call.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "src/journal/journal_reader.h"
#include "src/ledger/journal_replay.h"
#include "src/ledger/submission_record.h"
#include "tests/ledger/ledger_rig.h"

namespace sptavrel {
namespace {

using testing::Fetched;
using testing::LedgerRig;
using testing::LedgerWorker;
using testing::ScriptedGateway;

class LedgerRulesTest : public ::testing::Test {
 protected:
  void SetUp() override { SPTAVREL_NEED_DB(rig.db); }

  // Whether the journal's bytes hold a begin for `serial` and no outcome after it.
  static bool BegunOnly(const std::string& bytes, int64_t serial) {
    bool begun = false, answered = false;
    for (const journal::Record& r : journal::ParseJournal(bytes).records) {
      if (r.type == journal::RecordType::kBegin)
        begun = begun || DecodeBegin(r.payload)->Key.Serial == serial;
      if (r.type == journal::RecordType::kOutcome)
        answered = answered || DecodeOutcome(r.payload)->Key.Serial == serial;
    }
    return begun && !answered;
  }

  // Another session's lock on the queue row of `serial`, which a window's records wait for.
  // Should nobody release it, the server ends that session, and the lock with it, after 5 s.
  class QueueRowLock {
   public:
    QueueRowLock(const std::string& conninfo, int64_t serial) : query_(&connection_) {
      connection_.SetConnectionString(conninfo);
      Run("BEGIN");
      Run("SET LOCAL idle_in_transaction_session_timeout = '5s'");
      Run("SELECT 1 FROM tsms_send WHERE l_serialno = " + std::to_string(serial) + " FOR UPDATE");
    }
    // False when the server had ended the session already.
    bool Release() {
      try {
        Run("COMMIT");
        return true;
      } catch (const db::DbError&) {
        return false;
      }
    }

   private:
    void Run(const std::string& sql) {
      query_.SetSQL(sql);
      query_.Execute();
    }
    db::Connection connection_;
    db::Query query_;
  };

  // Messages 1 to 3 fetched, 1 and 2 sent while another session holds the queue row of 1, and the
  // window of their records due before the next call: once sent, it waits on that lock.
  struct WaitingWindow {
    std::unique_ptr<LedgerWorker> worker;
    std::vector<Fetched> batch;
    std::unique_ptr<QueueRowLock> lock;
  };
  void MakeWaitingWindow(WaitingWindow& w) {
    rig.Queue(1, 3);
    w.worker = rig.Worker();
    w.batch = w.worker->Fetch();
    ASSERT_EQ(w.batch.size(), 3u);
    w.lock = std::make_unique<QueueRowLock>(rig.db.ConnInfo(), 1);
    ASSERT_EQ(w.worker->Send(w.batch[0]).Then, Step::Next);
    ASSERT_EQ(w.worker->Send(w.batch[1]).Then, Step::Next);
    rig.clock.Advance(Millis(20));
  }

  LedgerRig rig;
};

// Should the process die during the call, its journal must say the call may have been made.
TEST_F(LedgerRulesTest, TheJournalHoldsTheBeginWhenTheGatewayIsAsked) {
  rig.Queue(1, 2);
  std::string during;
  rig.gateway.During(2, false, [&] { during = rig.JournalBytes(); });
  auto worker = rig.Worker();
  ASSERT_EQ(worker->Run(), Step::Next);
  EXPECT_TRUE(BegunOnly(during, 2)) << "the journal did not know of the call under way";
  EXPECT_TRUE(rig.ExactlyOnce(1, 2));
}

// Lease 60 s, gateway time-out 10 s, window 20 ms: 29.959 s after the fetch was asked a segment
// still goes out; at 29.960 s none does, and the rest comes with the next fetch. The window of
// the first is due at the same moment: it is sent, and in before that fetch.
TEST_F(LedgerRulesTest, NoSegmentGoesOutOnceTheFenceMayHaveClosed) {
  rig.Queue(1, 2);
  LedgerSettings settings = rig.Settings();
  settings.Lease = std::chrono::seconds(60);
  settings.GatewayBound = Millis(10000);
  auto worker = rig.Worker(settings);
  const std::vector<Fetched> batch = worker->Fetch();
  ASSERT_EQ(batch.size(), 2u);
  rig.clock.Advance(Millis(29959));
  EXPECT_EQ(worker->Send(batch[0]).Then, Step::Next);
  EXPECT_EQ(rig.gateway.Calls(), 1);
  rig.clock.Advance(Millis(20));
  EXPECT_EQ(worker->Send(batch[1]).Then, Step::Refetch);
  EXPECT_EQ(rig.gateway.Calls(), 1) << "sent with the lease's margin spent";
  EXPECT_EQ(rig.Logged("the lease of its rows may run out"), 1);
  ASSERT_EQ(worker->Run(), Step::Next);
  EXPECT_TRUE(rig.ExactlyOnce(1, 2));
}

// A session lost while a window was open takes the holder's lock with it: another worker may hold
// the rows now. The window's records are made again, and nothing more of the batch is sent
// before a fetch confirms the leases.
TEST_F(LedgerRulesTest, AReconnectionDropsTheRestOfTheBatch) {
  rig.Queue(1, 3);
  auto worker = rig.Worker();
  const std::vector<Fetched> batch = worker->Fetch();
  ASSERT_EQ(batch.size(), 3u);
  ASSERT_EQ(worker->Send(batch[0]).Then, Step::Next);
  ASSERT_GE(rig.db.TerminateBackends(), 1);
  rig.clock.Advance(Millis(20));  // the window is due before the next call
  EXPECT_EQ(worker->Send(batch[1]).Then, Step::Refetch);
  EXPECT_EQ(worker->Send(batch[2]).Then, Step::Refetch) << "sent on an unconfirmed lease";
  EXPECT_EQ(rig.gateway.Calls(), 1);
  EXPECT_EQ(rig.ArchiveRows(1), 1) << "the window's record was made again";
  ASSERT_EQ(worker->Run(), Step::Next);
  EXPECT_TRUE(rig.ExactlyOnce(1, 3));
}

// A due window's records are sent, not awaited: the gateway answers the next segment while the
// server makes them (here they wait for a lock on a queue row that the test holds until that
// call), and they are in before the worker uses its connection otherwise.
TEST_F(LedgerRulesTest, ADueWindowIsMadeWhileTheGatewayAnswersTheNextSegment) {
  // Should the worker wait for its window, the lock ends after 5 s, and the window's records are
  // in before the next call.
  WaitingWindow w;
  ASSERT_NO_FATAL_FAILURE(MakeWaitingWindow(w));
  int archived_during_call = -1;
  bool lock_held = false;
  rig.gateway.During(3, false, [&] {
    archived_during_call = rig.ArchiveRows(1) + rig.ArchiveRows(2);
    lock_held = w.lock->Release();
  });
  EXPECT_EQ(w.worker->Send(w.batch[2]).Then, Step::Next);
  EXPECT_TRUE(lock_held) << "the window was awaited before the next call";
  EXPECT_EQ(archived_during_call, 0);
  ASSERT_EQ(w.worker->Ledger().Commit(), Step::Next);
  EXPECT_TRUE(rig.ExactlyOnce(1, 3));
  EXPECT_FALSE(w.worker->Ledger().HasPending()) << "a landed window's segments are settled";
}

// The session ends while a window is under way (its records wait for a lock on a queue row, and
// the backend is terminated during the next call): the window's answers never come, so its
// records are made again one by one on a new session, and the batch is fetched again.
TEST_F(LedgerRulesTest, AWindowWhoseSessionEndsUnderWayIsMadeAgain) {
  WaitingWindow w;
  ASSERT_NO_FATAL_FAILURE(MakeWaitingWindow(w));
  const int pid = w.worker->Connection().BackendPid();
  rig.gateway.During(3, true, [&] {
    EXPECT_EQ(rig.db.Scalar("SELECT pg_terminate_backend(" + std::to_string(pid) + ", 10000)"),
              "t");
    EXPECT_TRUE(w.lock->Release());
  });
  EXPECT_EQ(w.worker->Send(w.batch[2]).Then, Step::Next);
  EXPECT_EQ(rig.ArchiveRows(1) + rig.ArchiveRows(2), 0) << "the window went with its session";
  EXPECT_EQ(w.worker->Ledger().Commit(), Step::Refetch);
  EXPECT_NE(w.worker->Connection().BackendPid(), pid);
  EXPECT_EQ(rig.ArchiveRows(1), 1);
  EXPECT_EQ(rig.ArchiveRows(2), 1);
  ASSERT_EQ(w.worker->Run(), Step::Next);
  EXPECT_TRUE(rig.ExactlyOnce(1, 3));
  EXPECT_EQ(rig.gateway.Calls(), 3);
}

// Worker 1's record of message 1 is not in yet (its window is open, or its call under way) when
// worker 2 is handed the message (its lease ran out during an outage, say): worker 2 leaves it.
TEST_F(LedgerRulesTest, AMessageAnotherJournalHoldsIsLeftAlone) {
  for (const bool during_the_call : {false, true}) {
    SCOPED_TRACE(during_the_call ? "during worker 1's call" : "while worker 1's window is open");
    LedgerRig rig;
    rig.Queue(1, 1);
    auto first = rig.Worker(1);
    auto second = rig.Worker(2);
    const Fetched message = first->Fetch().at(0);
    std::optional<Step> other;
    if (during_the_call) rig.gateway.During(1, true, [&] { other = second->Send(message).Then; });
    ASSERT_EQ(first->Send(message).Then, Step::Next);
    if (!during_the_call) other = second->Send(message).Then;
    EXPECT_EQ(other, Step::Skip);
    EXPECT_EQ(rig.gateway.Calls(), 1);
    ASSERT_EQ(first->Ledger().Commit(), Step::Next);
    EXPECT_TRUE(rig.ExactlyOnce(1, 1));
  }
}

// The outcomes in the journal are all that keeps a segment from going out again once the
// archive fails: they are synced at its first failure, so a power cut loses none of them, whether
// it comes while the attempts go on, after a stop ended them, or after the archive's contract
// failed (a procedure the server does not have: the worker ends).
TEST_F(LedgerRulesTest, TheJournalIsDurableOnceAnArchiveAttemptFails) {
  enum Case { kDiesWhileWaiting, kStopped, kRefused };
  for (const Case c : {kDiesWhileWaiting, kStopped, kRefused}) {
    SCOPED_TRACE(c == kRefused   ? "the contract failed"
                 : c == kStopped ? "stopped"
                                 : "died waiting");
    const bool refused = c == kRefused;
    LedgerRig rig;
    rig.Queue(1, 2);
    if (refused)
      rig.db.Exec(
          "CREATE FUNCTION t_refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
          "RAISE EXCEPTION 'no such procedure' USING ERRCODE = '42883'; END $$; "
          "CREATE TRIGGER t_refuse BEFORE INSERT ON tsms_sent FOR EACH ROW EXECUTE FUNCTION "
          "t_refuse()");
    {
      auto worker = rig.Worker();
      ASSERT_EQ(worker->Send(worker->Fetch().at(0)).Then, Step::Next);
      if (refused) {
        EXPECT_THROW(worker->Ledger().Commit(), std::runtime_error);
      } else {
        rig.AllowConnections(false);
        rig.db.TerminateBackends();
        rig.time.OnSleep = [&](Millis) {
          if (rig.time.Sleeps() < 3) return;
          if (c == kDiesWhileWaiting) throw testing::SimulatedCrash{};
          rig.stop = true;
        };
        if (c == kStopped) {
          EXPECT_EQ(worker->Ledger().Commit(), Step::Stop);
        }
        if (c == kDiesWhileWaiting) {
          EXPECT_THROW(worker->Ledger().Commit(), testing::SimulatedCrash);
        }
      }
    }
    rig.files.CutPower();
    rig.time.OnSleep = nullptr;
    rig.stop = false;
    rig.AllowConnections(true);
    if (refused) rig.db.Exec("DROP TRIGGER t_refuse ON tsms_sent");
    ASSERT_EQ(rig.Worker()->Run(), Step::Next);
    EXPECT_TRUE(rig.ExactlyOnce(1, 2));
    EXPECT_EQ(rig.ArchiveColumn(1, "c_spseq1"), "R1") << "archived from the journal";
  }
}

// The detail lines of the gateway's replies go to the file when their window is committed, and a
// refusal's error line still follows the line of its reply.
TEST_F(LedgerRulesTest, TheRepliesLinesAreWrittenWithTheirWindowAndInOrder) {
  rig.Queue(1, 2);
  rig.gateway.Script({ScriptedGateway::Accepted("R1"), ScriptedGateway::Rejected("blocked")});
  auto worker = rig.Worker();
  const std::vector<Fetched> batch = worker->Fetch();
  ASSERT_EQ(worker->Send(batch.at(0)).Then, Step::Next);
  EXPECT_EQ(rig.Logged("返回的消息是：success;0;R1"), 0) << "written before its window's commit";
  ASSERT_EQ(worker->Ledger().Commit(), Step::Next);
  EXPECT_EQ(rig.Logged("返回的消息是：success;0;R1"), 1);
  ASSERT_EQ(worker->Send(batch.at(1)).Then, Step::Next);
  const std::vector<std::string> lines = rig.log.FileMessages();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[lines.size() - 2].find("返回的消息是：fail;blocked"), std::string::npos);
  EXPECT_NE(lines.back().find("发送短信到" + LedgerRig::Mobile(2) + "失败，原因：fail;blocked"),
            std::string::npos)
      << rig.Log();
}

// Neither a wait for the account's pace nor a hold leaves a call in doubt: the outcome staged
// after the last call is in the journal before the worker waits, so a process that dies while it
// waits leaves a reply to archive (or a held reply, done), never a call whose outcome is unknown.
TEST_F(LedgerRulesTest, TheLastOutcomeIsInTheJournalBeforeTheWorkerWaits) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held by the account" : "waiting for the pace");
    LedgerRig rig;
    rig.Queue(1, 2);
    if (held) rig.gateway.Script({ScriptedGateway::Accepted("R1"), ScriptedGateway::Held("rate")});
    {
      auto worker = rig.Worker();
      const std::vector<Fetched> batch = worker->Fetch();
      ASSERT_EQ(worker->Send(batch.at(0)).Then, Step::Next);
      if (held) {
        ASSERT_EQ(worker->Ledger().Commit(), Step::Next);       // no window is left to commit
        EXPECT_EQ(worker->Send(batch.at(1)).Then, Step::Held);  // the worker would wait now
      } else {
        rig.await_turn = [](const std::function<void()>& before_wait) -> bool {
          before_wait();
          throw testing::SimulatedCrash{};  // dies during the pause
        };
        EXPECT_THROW(worker->Send(batch.at(1)), testing::SimulatedCrash);
      }
    }  // the process is gone: nothing more is written
    rig.await_turn = nullptr;
    ASSERT_EQ(rig.Worker()->Run(), Step::Next);
    EXPECT_TRUE(rig.ExactlyOnce(1, 2));
    EXPECT_EQ(rig.ArchiveColumn(1, "c_spseq1"), "R1") << "archived as answered";
    EXPECT_EQ(rig.Logged(kOutcomeUnknown), 0) << rig.Log();
  }
}

}  // namespace
}  // namespace sptavrel
