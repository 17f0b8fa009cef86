// The send exports' C++ side and the group, end to end: a real PostgreSQL database, the gateway
// simulator over HTTP, virtual time that runs on by itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <string>

#include "platform/text/text.h"
#include "src/common/untpub.h"
#include "src/content/content.h"
#include "src/send/process_row.h"
#include "src/send/send_control.h"
#include "tests/send/send_rig.h"

namespace sptavrel {
namespace {

using testing::ClockPump;
using testing::SendRig;
using namespace std::chrono_literals;

// A number of the "totals" of the simulator's statistics (-1 when it is missing).
long StatTotal(const std::string& json, const std::string& key) {
  // Searching from "totals" onwards skips keys of the same name earlier in the JSON. When "totals"
  // is missing, find gives npos, and min cuts that to the string's size because substr throws
  // beyond it; the search then runs on an empty string and the result is -1.
  std::smatch match;
  const std::string totals = json.substr(std::min(json.find("\"totals\""), json.size()));
  if (!std::regex_search(totals, match, std::regex("\"" + key + "\"\\s*:\\s*(\\d+)"))) return -1;
  return std::stol(match[1]);
}

class SendGroupTest : public ::testing::Test {
 protected:
  // The default gives the simulator two accounts, so that a test can run two pipes with separate
  // logins.
  explicit SendGroupTest(std::vector<std::string> gateway_args = {"--account", "user1:pass1:100000",
                                                                  "--account",
                                                                  "user2:pass2:100000"})
      : rig(std::move(gateway_args)) {}
  void SetUp() override { SPTAVREL_NEED_DB(rig.db); }
  // Runs after a failed ASSERT too, when workers may still be using rig and its clock. They have
  // to end before those members are destroyed, and the group is freed only after the wait, because
  // a free while a worker runs does nothing.
  void TearDown() override {
    StopTavrelSendThread();
    SendRig::Eventually([] { return !TavrelSendThreadIsRunning(); });
    FreeTavrelSendThreadStartingThread();
    FreeTavrelSendThread();
  }
  // The starter is freed once the build has ended. The workers go on in the group, which is a
  // separate object with its own free.
  void StartAndWaitForTheBuild() {
    StartTavrelSendThread(&rig.host->ctx, rig.clock);
    ASSERT_TRUE(SendRig::Eventually([] { return !TavrelSendThreadIsStarting(); }));
    FreeTavrelSendThreadStartingThread();
  }
  // The order matters: stop only asks the workers to end, and a free before they have ended is
  // ignored.
  void StopWaitFree() {
    StopTavrelSendThread();
    ASSERT_TRUE(SendRig::Eventually([] { return !TavrelSendThreadIsRunning(); }));
    FreeTavrelSendThread();
  }

  SendRig rig;
  // Drives rig.clock, so it is declared after rig and destroyed before it.
  ClockPump pump{rig.clock};
};

struct Message {
  int64_t serial;
  int32_t pipe;
  std::string mobile;
  std::string content;
  bool advert;
};

// Every message goes to a number of its own, so a segment seen twice by the gateway (same number,
// same text) can only be a message submitted twice.
std::vector<Message> MixedBatch() {
  const char* prefixes[] = {"138001", "130123", "189123", "170123"};  // carriers 0, 1, 2, unknown
  std::string chinese;
  while (text::CharCount(chinese) < 140)
    chinese += "尊敬的客户，您的包裹已到达驿站；请凭取件码领取！";
  std::vector<Message> batch;
  // The remainders of i mix the properties: by 4 the text, by 3 the pipe, by 5 the advert. For i =
  // 15 that is the "Don't reply" text, pipe 1 and no advert.
  for (int i = 1; i <= 48; ++i) {
    std::string content;
    switch (i % 4) {
      case 0:
        content = "It's O'Brien's message " + std::to_string(i);
        break;
      case 1:
        content = text::CutToChars(chinese, 100 + i) + "第" + std::to_string(i) + "条";
        break;
      case 2:
        content = "验证码" + std::to_string(100000 + i) + "，请勿告诉他人。";
        break;
      default:
        content = "Don't reply: '" + std::to_string(i) + "' " + text::CutToChars(chinese, 80);
    }
    // The carrier changes with every second i, and the number ends in 10000 + i, which keeps it
    // unique. For i = 15, (15 / 2) % 4 = 3 picks 170123 and gives 17012310015. Each kind of text
    // meets two of the four prefixes: the O'Brien and long Chinese texts get 138001 and 189123,
    // the other two 130123 and 170123.
    const std::string mobile = prefixes[(i / 2) % 4] + std::to_string(10000 + i);
    batch.push_back({i, i % 3 == 0 ? 1 : 2, mobile, content, i % 5 != 0});
  }
  return batch;
}

// split_count stays 1 for a message cut into separate numbered segments, however many there are.
// Only a message sent in long mode, which is a single segment here, gets a higher count.
struct Expected {
  std::vector<std::string> segments;
  int32_t split_count = 1;
  std::string advert;
};

// What the workers must make of a message, by the content rules the pipeline uses.
Expected Prepare(SendRig& rig, const Message& m, bool long_unicom, int32_t sign_length) {
  TSMSInfo info;
  info.AddAdvert = m.advert;
  const TContentSettings& settings = rig.host->content;
  const uint8_t carrier = GetMobileType(settings, m.mobile);
  Expected e;
  // Only the Unicom flag varies, to match the UseLong that the batch test sets on its second pipe.
  // Changing one without the other makes the expected segments wrong.
  if (LongModeFor(false, long_unicom, false, carrier)) {
    std::string text =
        AppendLongAdvert(settings, text::Utf8ToUtf16(m.content), info, sign_length, rig.clock);
    e.split_count = LongSmsCount(settings, text);
    e.segments = {text};
  } else {
    e.segments = SplitContent(settings, m.content, info, rig.clock);
  }
  // Read after the branch, because info goes in with only AddAdvert set and the advert text is
  // known once the content call has run.
  e.advert = info.AdvertText;
  return e;
}

TEST_F(SendGroupTest, SendsABatchForTwoPipesOnceEachAndArchivesEverySegment) {
  rig.AddPipe(1, 1, "user1", "pass1");
  TTavrelSetItem* second = rig.AddPipe(2, 2, "user2", "pass2");
  second->UseLong = TMobileMgr::CarrierFlags(false, true, false);
  const auto batch = MixedBatch();
  // The whole batch is queued before the start, so the workers find both pipes' messages waiting.
  for (const Message& m : batch) rig.Enqueue(m.serial, m.pipe, m.mobile, m.content, m.advert);
  const std::string sign =
      rig.db.Scalar("SELECT c_value FROM tsms_parameter WHERE c_item = 'SmsSignLen'");
  const int32_t sign_length = text::ParseInt32(text::Trim(sign)).value_or(0);

  StartAndWaitForTheBuild();
  size_t expected_rows = 0;
  std::vector<Expected> expected;
  for (const Message& m : batch) {
    expected.push_back(Prepare(rig, m, m.pipe == 2, sign_length));
    expected_rows += expected.back().segments.size();
  }
  // Both conditions are needed: an empty queue alone does not show that every segment has reached
  // the archive.
  ASSERT_TRUE(SendRig::Eventually([&] {
    return rig.QueueCount() == 0 && rig.ArchiveCount() == static_cast<int>(expected_rows);
  }));

  std::set<std::string> references;
  for (size_t k = 0; k < batch.size(); ++k) {
    const Message& m = batch[k];
    SCOPED_TRACE(m.serial);
    const auto rows = rig.Archive(m.serial);
    // An ASSERT, since the loop below indexes the expected segments by archive row.
    ASSERT_EQ(rows.size(), expected[k].segments.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      const auto& row = rows[i];
      EXPECT_EQ(row.at("l_order"), std::to_string(i + 1));
      // The archived text itself holds each apostrophe doubled, so "It's" is expected as "It''s".
      EXPECT_EQ(row.at("c_content"), text::ReplaceAll(expected[k].segments[i], "'", "''"));
      EXPECT_EQ(row.at("l_splitcount"), std::to_string(expected[k].split_count));
      EXPECT_EQ(row.at("c_adcontent"), expected[k].advert);
      EXPECT_EQ(row.at("c_user"), "tester");
      EXPECT_EQ(row.at("c_spstatus"), "0");
      EXPECT_EQ(row.at("c_casue"), "");
      EXPECT_EQ(row.at("c_sprptcode"), "-99999-");
      EXPECT_EQ(row.at("l_childpipe"), std::to_string(m.pipe));
      EXPECT_FALSE(row.at("c_spseq1").empty());
      // A set drops duplicates, so its size equals the number of rows only if no reference occurs
      // twice.
      references.insert(row.at("c_spseq1"));
    }
  }
  EXPECT_EQ(references.size(), expected_rows) << "every segment has its own gateway reference";
  // The batch really holds each kind: long messages, adverts, numbered and doubled texts.
  EXPECT_GT(rig.ArchiveCount("l_splitcount > 1"), 0);
  EXPECT_GT(rig.ArchiveCount("c_adcontent <> ''"), 0);
  // "(2/" opens the second of several numbered parts, so a match proves that some message was
  // really split.
  EXPECT_GT(rig.ArchiveCount("c_content LIKE '(2/%'"), 0);
  // Inside the SQL literal each pair of quotes stands for one, so the six quotes mean a string of
  // two apostrophes.
  EXPECT_GT(rig.ArchiveCount("position('''''' in c_content) > 0"), 0);  // a doubled '
  const std::string stats = rig.gateway->Stats();
  EXPECT_EQ(StatTotal(stats, "segments"), static_cast<long>(expected_rows)) << stats;
  EXPECT_EQ(StatTotal(stats, "repeatedPairs"), 0) << stats;
  EXPECT_EQ(GetTavrelSendCount(), static_cast<int32_t>(expected_rows));
  // Taken before the stop and the free, to be compared with what the export returns once the group
  // is gone.
  const int32_t count = GetTavrelSendCount();
  StopWaitFree();
  EXPECT_EQ(GetTavrelSendCount(), count) << "the last count survives the free";
}

TEST_F(SendGroupTest, WorkersThatCannotStartLeaveTheGroupStopped) {
  auto* no_carrier = rig.AddPipe(1, 2);
  no_carrier->SendMobile = no_carrier->SendUnicom = no_carrier->SendTelecom = false;
  rig.AddPipe(2, 1, "user2", "not the password");
  rig.AddPipe(3, 0);
  // A stored password that did not open at load: the pipe has none, and says why.
  auto* unreadable = rig.AddPipe(4, 2, "user1", "");
  unreadable->PasswordProblem.set("the machine key does not open it");
  StartAndWaitForTheBuild();
  // No stop is called: the workers end by themselves, and that alone must bring the group to not
  // running.
  ASSERT_TRUE(SendRig::Eventually([] { return !TavrelSendThreadIsRunning(); }));
  EXPECT_EQ(rig.Logged("请先选择要发送的手机号码类型再发送短信！"), 2);
  // Pipe 2 has one worker and pipe 4 has two. Each worker logs the error twice, once per writer,
  // which gives 2 + 4 = 6.
  EXPECT_EQ(rig.Logged("获取用户信息出错: "), 2 + 2 * 2) << "both writers, pipes 2 and 4";
  EXPECT_EQ(
      rig.Logged("保存的密码无法解开，请在设置中重新输入密码：the machine key does not open it"), 1)
      << "reported once, not by every worker";
  EXPECT_EQ(rig.Logged("Tavrel短信通道1发送线程1退出"), 1);
  EXPECT_EQ(rig.Logged("Tavrel短信通道1发送线程2退出"), 1);
  EXPECT_EQ(rig.Logged("Tavrel短信通道2发送线程1退出"), 1);
  EXPECT_EQ(rig.Logged("Tavrel短信通道3"), 0) << "a pipe with no workers starts none";
  EXPECT_EQ(GetTavrelSendCount(), 0);
  FreeTavrelSendThread();
  EXPECT_FALSE(TavrelSendThreadIsRunning());
}

// The first worker cannot be built: the building stops there, with one line that names the
// worker and the cause, so that the operator learns why no worker runs.
TEST_F(SendGroupTest, DatabaseThatCannotBeReachedStopsTheBuildingWithOneLineNamingTheCause) {
  rig.AddPipe(1, 2);
  // Nothing is expected to answer on this port, and connect_timeout bounds the wait if the attempt
  // hangs. Only the host's connection string changes; the rig's own database stays reachable.
  rig.host->conn.SetConnectionString("host=127.0.0.1 port=9 dbname=none connect_timeout=2");
  StartAndWaitForTheBuild();
  EXPECT_FALSE(TavrelSendThreadIsRunning());
  std::vector<std::string> messages = rig.Messages();
  // The pipe asks for two workers, so a single message also shows that the second was not tried.
  // It is an ASSERT because messages[0] is read next.
  ASSERT_EQ(messages.size(), 1u);
  // rfind with position 0 can match only at the start, so this tests that the message begins with
  // the text.
  EXPECT_EQ(messages[0].rfind("Tavrel短信通道1短信发送线程1 cannot be built: ", 0), 0u)
      << messages[0];
  EXPECT_NE(messages[0].find("NO CONNECTION TO THE SERVER"), std::string::npos) << messages[0];
  FreeTavrelSendThread();
}

TEST_F(SendGroupTest, FreeWhileAWorkerRunsDoesNothingAndTheHostsOrderEndsEverything) {
  rig.AddPipe(1, 2);
  rig.Enqueue(1, 1, "13800138000", "hello");
  StartAndWaitForTheBuild();
  ASSERT_TRUE(SendRig::Eventually([&] { return rig.QueueCount() == 0; }));
  FreeTavrelSendThread();
  EXPECT_TRUE(TavrelSendThreadIsRunning()) << "the free was refused";
  EXPECT_EQ(GetTavrelSendCount(), 1);
  StopWaitFree();
  EXPECT_FALSE(TavrelSendThreadIsRunning());
  EXPECT_EQ(rig.Logged("Tavrel短信通道1发送线程1退出"), 1);
  EXPECT_EQ(rig.Logged("Tavrel短信通道1发送线程2退出"), 1);
  // A new cycle may begin after the free; its count starts again from zero.
  StartAndWaitForTheBuild();
  // The earlier count of 1 outlives the free but not the next start. The queue is empty by now, so
  // nothing raises it again.
  EXPECT_EQ(GetTavrelSendCount(), 0);
  StopWaitFree();
}

TEST_F(SendGroupTest, SecondStartWhileAGroupExistsIsRefusedAndLogged) {
  rig.AddPipe(1, 1);
  StartAndWaitForTheBuild();
  // The starter has been freed but the group has not, and the group's existence is enough to
  // refuse a second start.
  StartTavrelSendThread(&rig.host->ctx, rig.clock);
  EXPECT_FALSE(TavrelSendThreadIsStarting());
  EXPECT_EQ(rig.Logged("启动Tavrel短信发送线程被忽略"), 1);
  EXPECT_EQ(rig.Logged("Tavrel短信通道1短信发送线程1开始运行"), 1) << "no second worker";
  StopWaitFree();
}

TEST_F(SendGroupTest, FreeWhileTheGroupIsStillBeingBuiltDoesNothing) {
  rig.AddPipe(1, 2);
  VirtualEnv still(VirtualEnv::LocalTime(2026, 12, 18, 9, 0, 0));  // moves only when told
  StartTavrelSendThread(&rig.host->ctx, still);
  // Nobody advances this clock yet, so the starter stays in its wait and the free below is sure to
  // fall within the build.
  ASSERT_TRUE(still.WaitForSleepers(1));  // the starter waits before its first worker joins
  FreeTavrelSendThread();
  EXPECT_TRUE(TavrelSendThreadIsStarting());
  // The clock moves 100 ms per poll, which carries the starter through its waits. The fixture's
  // pump drives only rig.clock, so this test cannot use StartAndWaitForTheBuild or StopWaitFree.
  // The workers must also end before the test returns, because `still` is a local that is
  // destroyed before TearDown runs.
  ASSERT_TRUE(SendRig::Eventually([&] {
    still.Advance(100ms);
    return !TavrelSendThreadIsStarting();
  }));
  FreeTavrelSendThreadStartingThread();
  EXPECT_TRUE(TavrelSendThreadIsRunning()) << "the group survived with both workers";
  StopTavrelSendThread();
  ASSERT_TRUE(SendRig::Eventually([&] {
    still.Advance(100ms);
    return !TavrelSendThreadIsRunning();
  }));
  FreeTavrelSendThread();
  EXPECT_EQ(rig.Logged("Tavrel短信通道1发送线程2退出"), 1);
}

TEST_F(SendGroupTest, HostContextOfAnotherLayoutIsRefused) {
  rig.AddPipe(1, 1);
  THostContext other = rig.host->ctx;
  // Only the version differs from a working context, so the refusal can come from nothing else. It
  // is silent: no message is logged.
  other.InterfaceVersion = SPTAVREL_HOST_INTERFACE_VERSION + 1;
  StartTavrelSendThread(&other, rig.clock);
  EXPECT_FALSE(TavrelSendThreadIsStarting());
  EXPECT_FALSE(TavrelSendThreadIsRunning());
  EXPECT_TRUE(rig.Messages().empty());
}

TEST_F(SendGroupTest, WorkersOfAPipeStartOneSecondApartInConfigurationOrder) {
  // Pipe 5 is added before pipe 2, so a build that sorted by pipe number would fail the order
  // check below.
  rig.AddPipe(5, 3);
  rig.AddPipe(2, 2, "user2", "pass2");
  const TimePoint begin = rig.clock.Now();
  StartAndWaitForTheBuild();
  const auto built = rig.clock.Now() - begin;
  EXPECT_GE(built, 5000ms) << "five workers, one second each";
  std::vector<std::string> starts;
  for (const std::string& m : rig.Messages())
    if (m.find("开始运行") != std::string::npos) starts.push_back(m);
  const std::vector<std::string> order = {
      "Tavrel短信通道5短信发送线程1开始运行", "Tavrel短信通道5短信发送线程2开始运行",
      "Tavrel短信通道5短信发送线程3开始运行", "Tavrel短信通道2短信发送线程1开始运行",
      "Tavrel短信通道2短信发送线程2开始运行"};
  // Comparing whole lists also catches a missing or an extra start, not only a wrong order.
  EXPECT_EQ(starts, order);
  StopWaitFree();
}

TEST_F(SendGroupTest, ServerDroppingConnectionsMidBatchLosesAndRepeatsNothing) {
  // A small fetch size spreads the 240 messages over many fetches, so the connection losses fall
  // in the middle of the work.
  rig.AddPipe(1, 2)->FetchMaxCnt = 20;
  const int total = 240;
  for (int i = 1; i <= total; ++i)
    rig.Enqueue(i, 1, "1380013" + std::to_string(1000 + i), "message number " + std::to_string(i));
  StartAndWaitForTheBuild();
  // Waiting for each mark puts the three cuts at different stages, and a later one comes only
  // after sending has gone on past the one before.
  for (int mark : {30, 90, 160}) {
    ASSERT_TRUE(SendRig::Eventually([&] { return rig.ArchiveCount() >= mark; }));
    rig.db.TerminateBackends();
  }
  ASSERT_TRUE(SendRig::Eventually(
      [&] { return rig.QueueCount() == 0 && rig.ArchiveCount() == total; }, 120000ms));
  // The archive holds exactly 240 rows, so 240 distinct serials mean that none is missing and none
  // was archived twice. The gateway totals below show the same for what was submitted.
  EXPECT_EQ(std::stoi(rig.db.Scalar("SELECT count(DISTINCT l_serialno) FROM tsms_sent")), total);
  const std::string stats = rig.gateway->Stats();
  EXPECT_EQ(StatTotal(stats, "segments"), total) << stats;
  EXPECT_EQ(StatTotal(stats, "repeatedPairs"), 0) << stats;
  EXPECT_GE(rig.Logged("连接断开："), 1);
  EXPECT_EQ(GetTavrelSendCount(), total);
  EXPECT_TRUE(TavrelSendThreadIsRunning()) << "the workers went on";
  StopWaitFree();
}

}  // namespace
}  // namespace sptavrel
