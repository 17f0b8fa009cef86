// The queue's wake-up against a real server: the trigger's notices (one per statement and pipe,
// whatever the rows), and the data-access layer's LISTEN and bounded wait: notices taken also
// after other commands, a wait that times out, a stop that cuts it, a terminated backend.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/db/db.h"
#include "src/common/untpub.h"
#include "src/contracts/host_database.h"
#include "tests/fixtures/pg_fixture.h"

namespace sptavrel::db {
namespace {

using testing::FreshDatabase;
using Clock = std::chrono::steady_clock;

// `n` queued rows of child pipe `pipe` (of channel `channel_pipe`), in one statement.
std::string Insert(int n, int pipe, int channel_pipe = 44) {
  return "INSERT INTO tsms_send (l_pipe, l_childpipe, c_mobile, c_content) SELECT " +
         std::to_string(channel_pipe) + ", " + std::to_string(pipe) +
         ", '13800001111', 'x' || g FROM generate_series(1, " + std::to_string(n) + ") g";
}

class DbNotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (fresh_.Available()) connection_.SetConnectionString(fresh_.ConnInfo());
  }
  // Everything that arrives until nothing more comes for half a second.
  std::vector<Notification> Drain() {
    std::vector<Notification> got;
    while (connection_.WaitForNotification(Millis(500), &got)) {
    }
    return got;
  }

  FreshDatabase fresh_;
  Connection connection_;
};

TEST_F(DbNotifyTest, AnInsertNotifiesEachOfItsPipesOncePerStatementWithItsRowCount) {
  SPTAVREL_NEED_DB(fresh_);
  for (int pipe : {1, 2, 9}) connection_.Listen(QueueChannel(pipe));
  connection_.Open();
  fresh_.Exec(Insert(1000, 1));
  fresh_.Exec(Insert(3, 2));
  fresh_.Exec(Insert(5, 9, /*channel_pipe=*/43));  // another channel's rows wake nobody here
  fresh_.Exec("BEGIN; " + Insert(2, 1) + "; " + Insert(4, 2) + "; COMMIT");
  std::vector<Notification> got = Drain();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].Channel, "sptavrel_queue_1");
  EXPECT_EQ(got[0].Payload, "1000");
  EXPECT_EQ(got[1].Channel, "sptavrel_queue_2");
  EXPECT_EQ(got[1].Payload, "3");
  EXPECT_EQ(got[2].Channel, "sptavrel_queue_1");
  EXPECT_EQ(got[2].Payload, "2");
  EXPECT_EQ(got[3].Channel, "sptavrel_queue_2");
  EXPECT_EQ(got[3].Payload, "4");
}

TEST_F(DbNotifyTest, AChannelNamedBeforeTheFirstOpenIsListenedOnWhenTheWaitOpens) {
  SPTAVREL_NEED_DB(fresh_);
  connection_.Listen(QueueChannel(1));
  EXPECT_FALSE(connection_.Connected());
  EXPECT_FALSE(connection_.WaitForNotification(Millis(50)));
  EXPECT_TRUE(connection_.Connected());
  fresh_.Exec(Insert(1, 1));
  EXPECT_TRUE(connection_.WaitForNotification(Millis(10000)));
}

TEST_F(DbNotifyTest, ANoticeThatCameDuringAnotherCommandIsTakenByTheNextWait) {
  SPTAVREL_NEED_DB(fresh_);
  connection_.Listen(QueueChannel(1));
  connection_.Open();
  fresh_.Exec(Insert(1, 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the notice reaches the socket
  EXPECT_EQ(TDBMgr::GetParameter(connection_, "SendLeaseSeconds", "0"), "600");
  EXPECT_TRUE(connection_.WaitForNotification(Millis(0)));
  EXPECT_FALSE(connection_.WaitForNotification(Millis(0)));  // taken once
}

// A caller that keeps its own clock asks without waiting: a notice that only reached the socket
// (no command read it) is found all the same, and so is a backend that ended.
TEST_F(DbNotifyTest, AWaitOfNoTimeStillLooksAtTheSocket) {
  SPTAVREL_NEED_DB(fresh_);
  connection_.Listen(QueueChannel(1));
  connection_.Open();
  EXPECT_FALSE(connection_.WaitForNotification(Millis(0)));
  fresh_.Exec(Insert(1, 1));
  bool found = false;
  for (const auto until = Clock::now() + std::chrono::seconds(10); !found && Clock::now() < until;)
    found = connection_.WaitForNotification(Millis(0));
  EXPECT_TRUE(found) << "the notice in the socket was never looked at";
  EXPECT_FALSE(connection_.WaitForNotification(Millis(0)));  // taken once
  fresh_.TerminateBackends();
  bool lost = false;
  for (const auto until = Clock::now() + std::chrono::seconds(10); !lost && Clock::now() < until;) {
    try {
      connection_.WaitForNotification(Millis(0));
    } catch (const DbError& e) {
      lost = TDBErrorType::IsConnectionLost(e.what());
    }
  }
  EXPECT_TRUE(lost) << "an ended backend was never noticed";
}

TEST_F(DbNotifyTest, AWaitWithoutANoticeEndsAtItsBound) {
  SPTAVREL_NEED_DB(fresh_);
  connection_.Listen(QueueChannel(1));
  connection_.Open();
  fresh_.Exec(Insert(1, 2));  // another pipe's
  const auto started = Clock::now();
  EXPECT_FALSE(connection_.WaitForNotification(Millis(400)));
  const auto took = Clock::now() - started;
  EXPECT_GE(took, std::chrono::milliseconds(400));
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_TRUE(connection_.Connected());
}

TEST_F(DbNotifyTest, AStopCutsTheWaitShort) {
  SPTAVREL_NEED_DB(fresh_);
  std::atomic<bool> stop{false};
  connection_.SetInterrupt(&stop);
  connection_.Listen(QueueChannel(1));
  connection_.Open();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
  });
  const auto started = Clock::now();
  EXPECT_FALSE(connection_.WaitForNotification(Millis(60000)));
  stopper.join();
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
}

TEST_F(DbNotifyTest, ABackendEndedDuringTheWaitIsALostConnectionAndTheNextWaitListensAgain) {
  SPTAVREL_NEED_DB(fresh_);
  connection_.Listen(QueueChannel(1));
  connection_.Open();
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    fresh_.TerminateBackends();
  });
  try {
    connection_.WaitForNotification(Millis(30000));
    ADD_FAILURE() << "the wait outlived its backend";
  } catch (const DbError& e) {
    EXPECT_TRUE(TDBErrorType::IsConnectionLost(e.what())) << e.what();
  }
  killer.join();
  EXPECT_FALSE(connection_.Connected());
  EXPECT_FALSE(connection_.WaitForNotification(Millis(50)));  // opens, listens again
  fresh_.Exec(Insert(2, 1));
  std::vector<Notification> got;
  EXPECT_TRUE(connection_.WaitForNotification(Millis(10000), &got));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Payload, "2");
}

}  // namespace
}  // namespace sptavrel::db
