/*
 * Checks the host's side of the service log: the fields it sets, the files it makes and the queue
 * of lines for display. Opening fills LogFile and opens the first file; each logged line then goes
 * both to the file and, with a colour, to the queue, which is drained by a reader or freed. The
 * time comes from a VirtualEnv, so stamps and file names can be compared exactly.
 */
#include "host/host_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "src/common/service_log.h"
#include "tests/fixtures/log_fixture.h"

namespace sptavrel::host {
namespace {

using sptavrel::testing::FileNames;
using sptavrel::testing::ReadFile;
using sptavrel::testing::TempDir;

// Without a fixed name the file is named after the moment of opening, down to the millisecond:
// 08:30:05 and 250 ms give 083005250.
TEST(HostLog, OpenSetsTheFieldsAndOpensTheFirstFile) {
  struct Case {
    bool fixed;
    const char* first_file;
  } cases[] = {{true, "SmsService.log"}, {false, "SmsService_20261217083005250.log"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_file);
    TempDir dir;
    VirtualEnv env(VirtualEnv::LocalTime(2026, 12, 17, 8, 30, 5, 250));
    TServiceLog log;
    OpenHostLog(log, {dir.Path() + "/logs", false, c.fixed, 7}, env);
    EXPECT_EQ(log.LogFile.Folder, dir.Path() + "/logs");
    EXPECT_FALSE(log.LogFile.Daily);
    EXPECT_EQ(log.LogFile.FixedName, c.fixed);
    EXPECT_EQ(log.LogFile.MaxLines, 7);
    EXPECT_EQ(log.LogFile.LineCount, 0);
    EXPECT_EQ(log.LogFile.CurrentDay, "20261217");
    EXPECT_GE(log.LogFile.Handle, 0);
    EXPECT_EQ(FileNames(dir.Path() + "/logs"), std::vector<std::string>{c.first_file});
    HostLogInfo(log, "host line", env);
    CloseHostLog(log);
    EXPECT_LT(log.LogFile.Handle, 0);
    EXPECT_EQ(ReadFile(dir.Path() + "/logs/" + c.first_file),
              "[2026-12-17 08:30:05] host line\r\n");
  }
}

TEST(HostLog, HostLineIsQueuedGreenLikeLogInfo) {
  VirtualEnv env(VirtualEnv::LocalTime(2026, 12, 17, 8, 0, 0));
  sptavrel::testing::TestLog log(env);
  HostLogInfo(*log.Log(), "started", env);
  LogError(log.Log(), "failed", env);
  auto entries = log.TakeDisplay();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Color, kColorInfo);
  EXPECT_EQ(entries[0].Text, "[2026-12-17 08:00:00] started");
  EXPECT_EQ(entries[1].Color, kColorError);
  EXPECT_EQ(log.FileMessages(), (std::vector<std::string>{"started", "failed"}));
  // Matches part of a message: "fail" is found in "failed".
  EXPECT_TRUE(log.FileHas("fail"));
  EXPECT_FALSE(log.FileHas("stopped"));
  // Taking the entries empties the queue, so a second take finds nothing.
  EXPECT_TRUE(log.TakeDisplay().empty());
}

TEST(HostLog, DrainTakesEntriesInOrderAndFreeDropsThem) {
  TempDir dir;
  VirtualEnv env(VirtualEnv::LocalTime(2026, 12, 17, 8, 0, 0));
  TServiceLog log;
  OpenHostLog(log, {dir.Path(), true, true, 100}, env);
  for (const char* text : {"one", "two", "three"}) LogInfo(&log, text, env);
  auto drained = DrainDisplayQueue(log);
  ASSERT_EQ(drained.size(), 3u);
  EXPECT_EQ(drained[2]->Text, "[2026-12-17 08:00:00] three");
  // Queued after the drain, so that FreeDisplayQueue has an entry to drop.
  LogInfo(&log, "four", env);
  FreeDisplayQueue(log);
  EXPECT_TRUE(DrainDisplayQueue(log).empty());
  CloseHostLog(log);
}

// The files hold mobile numbers and message texts. The modes are the log's own: with a umask of
// 0 nothing narrows them.
TEST(HostLog, FolderIsMade0750AndEveryFile0640) {
  TempDir dir;
  mode_t saved = umask(0);
  VirtualEnv env(VirtualEnv::LocalTime(2026, 12, 17, 23, 59, 59));
  TServiceLog log;
  const std::string folder = dir.Path() + "/logs";
  OpenHostLog(log, {folder, true, true, 100}, env);
  HostLogInfo(log, "day 17", env);
  // From 23:59:59 to 00:00:01 of the 18th, so the next line belongs to a new day.
  env.Advance(std::chrono::seconds(2));
  HostLogInfo(log, "day 18", env);  // the roll-over of the library's side opens the next file
  CloseHostLog(log);
  // The umask holds for the whole process, so it is restored before the checks, where a failed
  // ASSERT would leave the test.
  umask(saved);
  // Keeps the permission bits without the file type; a missing path gives 0, which matches none of
  // the expected modes.
  auto mode = [](const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  };
  EXPECT_EQ(mode(folder), 0750u);
  ASSERT_EQ(FileNames(folder),
            (std::vector<std::string>{"SmsService.log", "SmsService_20261217.log"}));
  EXPECT_EQ(mode(folder + "/SmsService.log"), 0640u);
  EXPECT_EQ(mode(folder + "/SmsService_20261217.log"), 0640u);
}

TEST(HostLog, UnopenableFolderAtOpenQueuesTheErrorEntry) {
  TempDir dir;
  VirtualEnv env(VirtualEnv::LocalTime(2026, 12, 17, 8, 0, 0));
  TServiceLog log;
  // The parent "missing" does not exist, and opening the log does not create it, so the folder
  // cannot be made. The failure is reported by the flag and one entry in the error colour.
  std::string folder = dir.Path() + "/missing/logs";
  OpenHostLog(log, {folder, true, true, 100}, env);
  EXPECT_TRUE(log.LogFile.OpenFailed);
  auto entries = DrainDisplayQueue(log);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]->Color, kColorError);
  EXPECT_EQ(entries[0]->Text, "[2026-12-17 08:00:00] 打开日志文件" + folder + "出错,无法记录日志");
}

}  // namespace
}  // namespace sptavrel::host
