#include "platform/fs/trusted_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "tests/fixtures/service_folders.h"

namespace sptavrel::fs {
namespace {

using testing::FileMark;
using testing::GiveTo;
using testing::MarkOf;
using testing::OtherUser;
using testing::ReadFile;
using testing::RunAs;
using testing::WriteFile;

// Root at work in the folders of a service user (nobody, the owner of the state folder), next to
// a file of root's outside them that a planted name points at, and a stranger (daemon).
class TrustedFileTest : public testing::ServiceFoldersTest {
 protected:
  std::string In(const std::string& name) const { return state_ + "/" + name; }
  static std::string Refusal(const std::function<void()>& open) {
    try {
      open();
    } catch (const TrustError& e) {
      return e.what();
    }
    return "not refused";
  }
};

TEST_F(TrustedFileTest, RootTrustsItselfAndTheOwnerOfTheHomesStateFolderOnly) {
  EXPECT_EQ(StateFolder(), state_);
  EXPECT_EQ(ServiceUser(), service_.Uid);
  Trust trust = ProcessTrust();
  EXPECT_TRUE(trust.Accepts(0));
  EXPECT_TRUE(trust.Accepts(service_.Uid));
  EXPECT_FALSE(trust.Accepts(stranger_.Uid));
  EXPECT_EQ(trust.Describe(), "this process's user 0 (root) or the service user 65534 (nobody)");
  // The service user trusts itself and root, and knows no service user.
  EXPECT_EQ(RunAs(service_, [] { return ProcessTrust().Describe(); }),
            "this process's user 65534 (nobody) or user 0 (root)");
  // A state folder named elsewhere is where the state goes, but does not say whom root trusts.
  const std::string theirs = dir_.File("theirs");
  ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
  GiveTo(theirs, stranger_);
  ::setenv("SPTAVREL_STATE_DIR", (theirs + "/").c_str(), 1);
  EXPECT_EQ(StateFolder(), theirs);
  EXPECT_EQ(ServiceUser(), service_.Uid);
  ::unsetenv("SPTAVREL_STATE_DIR");
  ::setenv("SPTAVREL_HOME", (dir_.Path() + "/nowhere/").c_str(), 1);
  EXPECT_EQ(StateFolder(), dir_.Path() + "/nowhere/state");
  if (!std::filesystem::exists("/var/lib/sptavrel/state")) {
    EXPECT_EQ(ServiceUser(), std::nullopt);  // no state folder here, and none packaged
  }
}

// Every kind of name another user can plant where the host opens a file: each is refused with
// the file and the reason, and the file it points at stays as it was.
TEST_F(TrustedFileTest, PlantedNamesAreRefusedNamingTheFileAndNothingOutsideChanges) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> plant;
    std::string says;
  } cases[] = {
      {"symbolic link",
       [&](const std::string& p) { ASSERT_EQ(::symlink(outside_.c_str(), p.c_str()), 0); },
       "is a symbolic link"},
      {"dangling link",
       [&](const std::string& p) {
         ASSERT_EQ(::symlink((dir_.Path() + "/made-through-link").c_str(), p.c_str()), 0);
       },
       "is a symbolic link"},
      {"hard link",
       [&](const std::string& p) { ASSERT_EQ(::link(outside_.c_str(), p.c_str()), 0); },
       "has 2 links (a hard link to another file)"},
      {"fifo", [&](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "is not a regular file"},
      {"folder", [&](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); },
       "is not a regular file"},
      {"a stranger's file",
       [&](const std::string& p) {
         WriteFile(p, "theirs");
         GiveTo(p, stranger_);
       },
       "(mode 0644) is owned by user 1 (daemon), not by this process's user 0 (root) or the "
       "service user 65534 (nobody)"},
  };
  const int modes[] = {O_RDONLY, O_WRONLY | O_APPEND, O_RDWR};
  for (const Case& c : cases) {
    const std::string path = In(std::string("planted-") + c.name);
    c.plant(path);
    for (int flags : modes) {
      EXPECT_EQ(Refusal([&] { OpenExisting(path, flags, {}, "the journal"); }),
                "the journal " + path + " " + c.says)
          << c.name;
      EXPECT_EQ(Refusal([&] { OpenOrCreate(path, flags, 0600, {}, "the journal"); }),
                "the journal " + path + " " + c.says)
          << c.name;
    }
    EXPECT_FALSE(CreateNew(path, O_WRONLY, 0600, "the journal")) << c.name;
    EXPECT_EQ(errno, EEXIST) << c.name;
    ExpectOutsideUnchanged();
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() + "/made-through-link"));
}

TEST_F(TrustedFileTest, FilesOfRootAndOfTheServiceUserAreOpenedAndAMissingOneIsEmpty) {
  WriteFile(In("root"), "r");
  WriteFile(In("service"), "s");
  GiveTo(In("service"), service_);
  for (const char* name : {"root", "service"}) {
    Fd fd = OpenExisting(In(name), O_RDWR | O_APPEND, {}, "the journal");
    ASSERT_TRUE(fd) << name;
    EXPECT_EQ(::fcntl(fd.Get(), F_GETFL) & O_NONBLOCK, 0) << name;
    EXPECT_EQ(::fcntl(fd.Get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << name;
  }
  EXPECT_FALSE(OpenExisting(In("missing"), O_RDONLY, {}, "the journal"));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_THROW(OpenExisting(In("root"), O_RDWR | O_TRUNC, {}, "x"), std::invalid_argument);
}

TEST_F(TrustedFileTest, APrivateFileOpenToGroupOrOthersIsRefusedWithItsMode) {
  WriteFile(In("key"), "k");
  for (mode_t mode : {0640, 0604, 0620, 0602}) {
    ASSERT_EQ(::chmod(In("key").c_str(), mode), 0);
    char says[64];
    std::snprintf(says, sizeof says, " has mode %04o, open to group or others", mode);
    EXPECT_EQ(Refusal([&] { OpenExisting(In("key"), O_RDONLY, {.Private = true}, "the key"); }),
              "the key " + In("key") + says);
  }
  ASSERT_EQ(::chmod(In("key").c_str(), 0600), 0);
  EXPECT_TRUE(OpenExisting(In("key"), O_RDONLY, {.Private = true}, "the key"));
}

// What root creates in the service user's folder is the service's, so the service can go on
// with it; what it creates in its own folder stays root's.
TEST_F(TrustedFileTest, RootCreatesExclusivelyAndGivesNewFilesInTheServiceFolderToTheService) {
  Fd fd = OpenOrCreate(In("send-1-1.journal"), O_RDWR | O_APPEND, 0600, {}, "the journal");
  ASSERT_TRUE(fd);
  FileMark made = MarkOf(In("send-1-1.journal"));
  EXPECT_EQ(made.Uid, service_.Uid);
  EXPECT_EQ(made.Gid, service_.Gid);
  EXPECT_EQ(made.Mode & 07777, 0600u);
  std::string temp;
  Fd t = CreateTemporary(In(".instance."), temp, "the instance");
  EXPECT_EQ(temp.rfind(In(".instance."), 0), 0u);
  EXPECT_EQ(temp.size(), In(".instance.").size() + 6);
  EXPECT_EQ(MarkOf(temp).Uid, service_.Uid);
  EXPECT_EQ(MarkOf(temp).Mode & 07777, 0600u);
  const std::string own = dir_.File("own");
  ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
  ASSERT_TRUE(OpenOrCreate(own + "/f", O_WRONLY, 0640, {}, "the log file"));
  EXPECT_EQ(MarkOf(own + "/f").Uid, 0u);
  EXPECT_EQ(MarkOf(own + "/f").Mode & 07777, 0640u);
}

TEST_F(TrustedFileTest, TheNewCopyOfAFileTakesItsOwnerGroupAndModeOnTheDescriptor) {
  WriteFile(In("Tavrel.ini"), "[PipeSet1]\n");
  GiveTo(In("Tavrel.ini"), service_);
  ASSERT_EQ(::chmod(In("Tavrel.ini").c_str(), 0640), 0);
  Fd old = OpenExisting(In("Tavrel.ini"), O_RDONLY, {}, "Tavrel.ini");
  struct stat like {};
  ASSERT_EQ(::fstat(old.Get(), &like), 0);
  std::string temp;
  Fd fresh = CreateTemporary(dir_.File(".Tavrel.ini."), temp, "Tavrel.ini");
  EXPECT_EQ(MarkOf(temp).Uid, 0u);  // root's folder: root's until told otherwise
  TakeOwnerAndMode(fresh.Get(), like, temp);
  EXPECT_EQ(MarkOf(temp).Uid, service_.Uid);
  EXPECT_EQ(MarkOf(temp).Gid, service_.Gid);
  EXPECT_EQ(MarkOf(temp).Mode & 07777, 0640u);
}

// A name swapped between a link and a file of our own, as fast as another process can, while the
// host opens it again and again: whatever it meets, it never writes through the link.
TEST_F(TrustedFileTest, ANameSwappedUnderTheOpenNeverLeadsOutside) {
  const std::string name = In("SmsService.log");
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    const std::string link = In(".link"), file = In(".file");
    while (!done) {
      ::symlink(outside_.c_str(), link.c_str());
      ::rename(link.c_str(), name.c_str());
      ::close(::open(file.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0600));
      ::rename(file.c_str(), name.c_str());
    }
  });
  int opened = 0, refused = 0;
  for (int i = 0; i < 3000; ++i) {
    try {
      Fd fd = OpenOrCreate(name, O_WRONLY | O_APPEND, 0640, {}, "the log file");
      ASSERT_EQ(::write(fd.Get(), "x", 1), 1);
      ++opened;
    } catch (const TrustError&) {
      ++refused;
    }
  }
  done = true;
  swapper.join();
  ExpectOutsideUnchanged();
  EXPECT_GT(opened, 0);
  EXPECT_GT(refused, 0);
}

TEST_F(TrustedFileTest, FoldersOfStrangersOrOpenToOthersAreRefused) {
  struct Case {
    const char* name;
    mode_t mode;
    const OtherUser* owner;
    FolderRule rule;
    std::string says;  // "" : accepted
  } cases[] = {
      {"the service's, private", 0700, &service_, {.Private = true}, ""},
      {"root's, private", 0700, nullptr, {.Private = true}, ""},
      {"the service's log folder", 0750, &service_, {}, ""},
      {"group may read a private one",
       0750,
       &service_,
       {.Private = true},
       "has mode 0750, open to group or others"},
      {"group may write", 0770, &service_, {}, "has mode 0770, writable by group or others"},
      {"anybody may write", 01777, nullptr, {}, "has mode 1777, writable by group or others"},
      {"a stranger's",
       0700,
       &stranger_,
       {},
       "(mode 0700) is owned by user 1 (daemon), not by this process's user 0 (root) or the "
       "service user 65534 (nobody)"},
  };
  for (const Case& c : cases) {
    const std::string path = dir_.File(c.name);
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    if (c.owner != nullptr) GiveTo(path, *c.owner);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    std::string got = Refusal([&] { OpenFolder(path, c.rule, "the folder"); });
    EXPECT_EQ(got, c.says.empty() ? "not refused" : "the folder " + path + " " + c.says) << c.name;
  }
  ASSERT_EQ(::symlink(state_.c_str(), dir_.File("linked").c_str()), 0);
  EXPECT_EQ(Refusal([&] { OpenFolder(dir_.File("linked"), {.NoLink = true}, "the state folder"); }),
            "the state folder " + dir_.File("linked") + " is a symbolic link");
  EXPECT_EQ(Refusal([&] { OpenFolder(outside_, {}, "the log folder"); }),
            "the log folder " + outside_ + " is not a folder");
  EXPECT_FALSE(OpenFolder(dir_.File("missing"), {}, "the log folder"));
  EXPECT_EQ(errno, ENOENT);
}

// As the service user: its own folder passes, a folder of another user is refused even where it
// may not be read, and root's is refused where root is left out.
TEST_F(TrustedFileTest, TheServiceUserRefusesAFolderOfAnotherUser) {
  const std::string theirs = dir_.File("theirs");
  ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
  GiveTo(theirs, stranger_);
  const std::string roots = dir_.File("roots");
  ASSERT_EQ(::mkdir(roots.c_str(), 0700), 0);
  std::string got = RunAs(service_, [&] {
    std::string out;
    for (const std::string& path : {state_, theirs, roots}) {
      try {
        OpenFolder(path, {.Private = true, .NoLink = true, .WithRoot = false}, "the state folder");
        out += "ok;";
      } catch (const TrustError& e) {
        out += std::string(e.what()) + ";";
      }
    }
    return out;
  });
  EXPECT_EQ(got, "ok;the state folder " + theirs +
                     " (mode 0700) is owned by user 1 (daemon), not by this process's user 65534 "
                     "(nobody);the state folder " +
                     roots +
                     " (mode 0700) is owned by user 0 (root), not by this process's user 65534 "
                     "(nobody);");
}

TEST_F(TrustedFileTest, FolderEntriesAreJudgedWithoutFollowingThem) {
  WriteFile(In("send-1-1.journal"), "");
  GiveTo(In("send-1-1.journal"), service_);
  ASSERT_EQ(::symlink(outside_.c_str(), In("send-9-9.journal").c_str()), 0);
  Fd folder(::open(state_.c_str(), O_DIRECTORY | O_RDONLY));
  std::string why;
  EXPECT_TRUE(IsTrustedEntry(folder.Get(), "send-1-1.journal", &why)) << why;
  EXPECT_FALSE(IsTrustedEntry(folder.Get(), "send-9-9.journal", &why));
  EXPECT_EQ(why, "is a symbolic link");
}

}  // namespace
}  // namespace sptavrel::fs
