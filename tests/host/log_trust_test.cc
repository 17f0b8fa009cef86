// Root writing the service's log: the log folder belongs to the service user, who may plant any
// name in it. Real files and real users: nobody is the service user (the owner of the state
// folder), daemon a stranger.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "host/host_log.h"
#include "src/common/service_log.h"
#include "tests/fixtures/log_fixture.h"
#include "tests/fixtures/service_folders.h"

namespace sptavrel::host {
namespace {

using sptavrel::testing::GiveTo;
using sptavrel::testing::MarkOf;
using sptavrel::testing::OtherUser;
using sptavrel::testing::ReadFile;
using sptavrel::testing::WriteFile;

// Gives each test a log folder owned by the service user and a clock the tests never advance, so
// every line carries the same stamp.
class LogTrust : public sptavrel::testing::ServiceFoldersTest {
 protected:
  void SetUp() override {
    ServiceFoldersTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be asked for here
    // before the folder is made.
    if (IsSkipped()) return;
    folder_ = Folder("log", 0750, &service_);
  }

  // Opens the log as the host does, writes through every writer and returns the display entries.
  std::vector<std::string> OpenAndWrite(TServiceLog& log) {
    // Opening comes first, so the lines of a refusal stand in the queue ahead of what the writers
    // add.
    OpenHostLog(log, {folder_, true, true, 100}, env_);
    HostLogInfo(log, "host line", env_);
    LogInfo(&log, "info line", env_);
    LogDetail(&log, "detail line", env_);
    std::vector<std::string> texts;
    for (auto& entry : DrainDisplayQueue(log)) texts.push_back(entry->Text);
    return texts;
  }
  std::string Log() const { return folder_ + "/SmsService.log"; }

  VirtualEnv env_{VirtualEnv::LocalTime(2026, 12, 17, 8, 0, 0)};
  std::string folder_;
};

const char kStamp[] = "[2026-12-17 08:00:00] ";

TEST_F(LogTrust, APlantedLogFileIsRefusedWithALineNamingItAndNothingOutsideChanges) {
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string says;
  } cases[] = {
      {"link to root's file", [&] { ASSERT_EQ(::symlink(outside_.c_str(), Log().c_str()), 0); },
       "is a symbolic link"},
      {"hard link to root's file", [&] { ASSERT_EQ(::link(outside_.c_str(), Log().c_str()), 0); },
       "has 2 links (a hard link to another file)"},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(Log().c_str(), 0640), 0); }, "is not a regular file"},
      {"a stranger's file",
       [&] {
         // The file is empty and regular with a single link, which leaves its owner as the only
         // ground for refusal.
         WriteFile(Log(), "");
         GiveTo(Log(), stranger_);
       },
       "(mode 0644) is owned by user 1 (daemon), not by this process's user 0 (root) or the "
       "service user 65534 (nobody)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A failed ASSERT inside plant leaves only the lambda; the loop body goes on.
    c.plant();
    TServiceLog log;
    std::vector<std::string> shown = OpenAndWrite(log);
    EXPECT_TRUE(log.LogFile.OpenFailed);
    // At least two, as the writers' own entries may follow; the check also guards the indexing
    // below.
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[0], kStamp + std::string("打开日志文件") + folder_ + "出错,无法记录日志");
    EXPECT_EQ(shown[1], kStamp + std::string("the log file ") + Log() + " " + c.says);
    CloseHostLog(log);
    // Comes after all three writers have run, so a write that went through either link would show.
    ExpectOutsideUnchanged();
    // Removes the planted name, not what it links to. Without this the next symlink, link or
    // mkfifo would fail because the name exists.
    ASSERT_EQ(::unlink(Log().c_str()), 0);
  }
}

// Each case has one fault: a stranger's folder with an acceptable mode, then accepted owners with
// write permission for group or others.
TEST_F(LogTrust, ALogFolderOfAStrangerOrWritableByOthersIsRefused) {
  struct Case {
    const OtherUser* owner;
    mode_t mode;
    std::string says;
  } cases[] = {
      {&stranger_, 0750,
       "(mode 0750) is owned by user 1 (daemon), not by this process's user 0 (root) or the "
       "service user 65534 (nobody)"},
      {&service_, 0770, "has mode 0770, writable by group or others"},
      {nullptr, 0777, "has mode 0777, writable by group or others"},
  };
  for (const Case& c : cases) {
    // No owner stands for root, so the 0777 case is refused for its mode alone.
    GiveTo(folder_, c.owner != nullptr ? *c.owner : OtherUser{0, 0, "root"});
    ASSERT_EQ(::chmod(folder_.c_str(), c.mode), 0);
    TServiceLog log;
    std::vector<std::string> shown = OpenAndWrite(log);
    ASSERT_GE(shown.size(), 2u) << c.says;
    EXPECT_EQ(shown[1], kStamp + std::string("the log folder ") + folder_ + " " + c.says);
    // The refusal must come before the file is created; this also leaves the folder empty for the
    // next case.
    EXPECT_FALSE(std::filesystem::exists(Log())) << c.says;
    CloseHostLog(log);
  }
}

// Root's run by hand leaves the service a log it can go on with.
TEST_F(LogTrust, ALogFileRootMakesInTheServiceFolderIsTheServicesToAppendTo) {
  TServiceLog log;
  std::vector<std::string> shown = OpenAndWrite(log);
  EXPECT_FALSE(log.LogFile.OpenFailed);
  // Three writers ran but only two queue their text; a refusal would have added its own lines.
  EXPECT_EQ(shown.size(), 2u);  // the two queue writers' own entries
  CloseHostLog(log);
  EXPECT_EQ(MarkOf(Log()).Uid, service_.Uid);
  EXPECT_EQ(MarkOf(Log()).Gid, service_.Gid);
  // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky, so
  // none of those may be set either.
  EXPECT_EQ(MarkOf(Log()).Mode & 07777, 0640u);
  // Opens the same file under the service user's own rights, with a new TServiceLog, and hands the
  // outcome back as text.
  std::string as_service = sptavrel::testing::RunAs(service_, [&] {
    TServiceLog own;
    OpenHostLog(own, {folder_, true, true, 100}, env_);
    HostLogInfo(own, "service line", env_);
    CloseHostLog(own);
    return std::string(own.LogFile.OpenFailed ? "failed" : "ok");
  });
  EXPECT_EQ(as_service, "ok");
  // The service's line stands after root's three, so the second open appended and did not
  // truncate.
  EXPECT_EQ(ReadFile(Log()), std::string(kStamp) + "host line\r\n" + kStamp + "info line\r\n" +
                                 kStamp + "detail line\r\n" + kStamp + "service line\r\n");
}

}  // namespace
}  // namespace sptavrel::host
