/*
 * Checks the removal of old dated logs and the reopening of a log whose file was renamed under it.
 * The retention tests fill a temporary folder, pass a fixed time to RemoveOldLogFiles and compare
 * its count and the names left. The reopen test takes one TServiceLog through open, write, rename,
 * write, reopen and close, then reads both files back.
 */
#include "host/log_retention.h"

#include <gtest/gtest.h>

#include "host/host_log.h"
#include "tests/fixtures/log_fixture.h"

namespace sptavrel::host {
namespace {

using sptavrel::testing::FileNames;
using sptavrel::testing::ReadFile;
using sptavrel::testing::TempDir;
using sptavrel::testing::WriteFile;

TEST(LogRetention, RemovesOnlyDatedFilesOlderThanTheDaysKept) {
  TempDir dir;
  // All are written at the same moment, so only the names tell old from new.
  for (const char* name : {"SmsService.log", "SmsService_20261209.log", "SmsService_20261210.log",
                           "SmsService_20261209235959999.log", "SmsService_20261210000000000.log",
                           "SmsService_2026120.log", "SmsService_20261201.log.gz",
                           "other_20261101.log", "SmsService_abcdefgh.log"})
    WriteFile(dir.File(name), "x");
  // Noon of 17 December, 7 days kept: the 10th is the oldest day kept.
  TimePoint now = VirtualEnv::LocalTime(2026, 12, 17, 12);
  // Both names of the 9th go, even the one stamped 23:59:59.999; midnight of the 10th stays.
  EXPECT_EQ(RemoveOldLogFiles(dir.Path(), 7, now), 2);
  EXPECT_EQ(FileNames(dir.Path()),
            (std::vector<std::string>{"SmsService.log", "SmsService_2026120.log",
                                      "SmsService_20261201.log.gz", "SmsService_20261210.log",
                                      "SmsService_20261210000000000.log", "SmsService_abcdefgh.log",
                                      "other_20261101.log"}));
}

TEST(LogRetention, ZeroDaysKeepsEverythingAndAMissingFolderIsNoError) {
  TempDir dir;
  WriteFile(dir.File("SmsService_19990101.log"), "x");
  TimePoint now = VirtualEnv::LocalTime(2026, 12, 17);
  // Zero switches removal off: counted as days, it would take the 1999 file.
  EXPECT_EQ(RemoveOldLogFiles(dir.Path(), 0, now), 0);
  // Three days here, so the zero case cannot be what returns 0.
  EXPECT_EQ(RemoveOldLogFiles(dir.Path() + "/missing", 3, now), 0);
  EXPECT_EQ(FileNames(dir.Path()), std::vector<std::string>{"SmsService_19990101.log"});
}

// What logrotate does: move the file away, then SIGHUP, whose handler reopens by name.
TEST(HostLog, ReopenAfterTheFileWasMovedWritesANewFileAndKeepsTheCount) {
  TempDir dir;
  VirtualEnv env(VirtualEnv::LocalTime(2026, 12, 17, 8));
  TServiceLog log;
  OpenHostLog(log, {dir.Path(), false, true, 100}, env);
  HostLogInfo(log, "before", env);
  ASSERT_EQ(std::rename(dir.File("SmsService.log").c_str(), dir.File("rotated.log").c_str()), 0);
  // A rename leaves the open file as it is, so this line follows it to rotated.log.
  HostLogInfo(log, "still into the moved file", env);
  ReopenHostLog(log, env);
  HostLogInfo(log, "after", env);
  CloseHostLog(log);
  EXPECT_EQ(ReadFile(dir.File("rotated.log")),
            "[2026-12-17 08:00:00] before\r\n[2026-12-17 08:00:00] still into the moved file\r\n");
  EXPECT_EQ(ReadFile(dir.File("SmsService.log")), "[2026-12-17 08:00:00] after\r\n");
  // Two lines in the moved file and one in the new: reopening does not restart the count.
  EXPECT_EQ(log.LogFile.LineCount, 3);
}

}  // namespace
}  // namespace sptavrel::host
