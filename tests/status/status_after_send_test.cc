// The whole loop: messages queued in tsms_send go out through the real send workers, and the
// status worker collects the outcome of every segment the gateway accepted.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>

#include "platform/text/text.h"
#include "src/common/untpub.h"
#include "src/contracts/tavrel_calls.h"
#include "src/send/send_control.h"
#include "src/status/status_thread.h"
#include "tests/send/send_rig.h"

namespace sptavrel::testing {
namespace {

// The expected values come from the gateway itself: once both workers have ended, each archived
// row is compared with a fresh GetStatus answer for its sequence.
TEST(StatusAfterSend, EverySegmentTheSendWorkersArchivedGetsItsStatus) {
  SendRig rig(
      {"--account", "user1:pass1:100000", "--status-delay-ms", "0", "--fail-status-every", "3"});
  SPTAVREL_NEED_DB(rig.db);
  TTavrelSetItem* pipe = rig.AddPipe(5, 2);
  pipe->UseStatusThread = true;
  pipe->StatusPauseMinute = 0;  // a pause of seconds while the send workers catch up
  const int kMessages = 30;
  for (int i = 0; i < kMessages; ++i)
    rig.Enqueue(100 + i, 5, "1380013" + std::to_string(1000 + i),
                "status loop " + std::to_string(i));

  ClockPump pump{rig.clock};
  StartTavrelSendThread(&rig.host->ctx, rig.clock);
  std::atomic<bool> starting{true};
  TStatusThread status(&rig.host->ctx, starting, rig.clock);
  ASSERT_TRUE(SendRig::Eventually([&] {
    // At the start no row carries '-99999-' either, so the queue and archive counts are needed to
    // show that sending is done. The archive may hold more than 30 rows, since a message can have
    // several segments.
    return rig.QueueCount() == 0 && rig.ArchiveCount() >= kMessages &&
           rig.ArchiveCount("c_sprptcode = '-99999-'") == 0;
  }));
  StopTavrelSendThread();
  ASSERT_TRUE(SendRig::Eventually([] { return !TavrelSendThreadIsRunning(); }));
  FreeTavrelSendThreadStartingThread();
  FreeTavrelSendThread();
  // Terminate is followed by a wait because the archive is read next, and the worker must not
  // still be writing to it.
  status.Terminate();
  ASSERT_TRUE(SendRig::Eventually([&] { return !status.Running(); }));

  auto account =
      ParseAccountInfo(GatewayGetInfo(rig.gateway->Url(), "user1", TEncrypt::MD5Digest("pass1")));
  ASSERT_TRUE(account);
  std::set<std::string> statuses;
  for (auto& row : rig.AllArchive()) {
    SCOPED_TRACE(row["l_serialno"] + "/" + row["l_order"]);
    // The sequence is the reference the gateway is asked about; without it there is no outcome to
    // compare.
    ASSERT_FALSE(row["c_spseq1"].empty());
    StatusDecision d = DecideStatus(text::Trim(GatewayGetStatus(
        rig.gateway->Url(), account->AccountNo, account->AccountRef, row["c_spseq1"])));
    EXPECT_EQ(row["c_spstatus"], StatusCode(d));
    EXPECT_EQ(row["c_sprptcode"], d == StatusDecision::Delivered ? "DELIVRD" : "UNDELIV");
    statuses.insert(row["c_spstatus"]);
  }
  // Both outcomes must have occurred. Otherwise a run in which each row got the same code would
  // pass the loop above without testing the other branch.
  EXPECT_EQ(statuses, (std::set<std::string>{"0", "1"}));
}

}  // namespace
}  // namespace sptavrel::testing
