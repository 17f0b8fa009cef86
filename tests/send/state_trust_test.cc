// Root starting the send group in the service user's state folder, where that user may plant any
// name: the folder, the instance file and the journals are judged before anything is read, locked
// or cut. Real files and real users: nobody is the service user (the owner of the home's state
// folder), daemon a stranger.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>

#include "src/journal/journal_writer.h"
#include "src/send/send_state.h"
#include "src/ledger/startup_replay.h"
#include "tests/fixtures/host_fixture.h"
#include "tests/fixtures/service_folders.h"

namespace sptavrel {
namespace {

using testing::FileMark;
using testing::GiveTo;
using testing::MarkOf;
using testing::OtherUser;
using testing::ReadFile;
using testing::WriteFile;

// Opens state folders, instance files and journals of differing owner, mode and link kind, and
// compares the refusal text with the exact wording expected. OpenRefusal turns the outcome of
// SendState::Open into a string, so one comparison covers both success and failure. Cases with a
// folder of their own select it through SPTAVREL_STATE_DIR before opening, since Open takes no
// argument. Where links are planted, they lead to outside_, and ExpectOutsideUnchanged then shows
// that the refusal came before any change to the target.
class StateTrust : public testing::ServiceFoldersTest {
 protected:
  // Static, so the captureless lambda given to RunAs can call it without the fixture object. Only
  // std::exception becomes text; anything else thrown escapes and fails the test.
  static std::string OpenRefusal() {
    try {
      SendState::Open();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "opened";
  }
};

TEST_F(StateTrust, TheServicesFolderIsTakenAndTheInstanceRootMakesThereIsTheServices) {
  std::shared_ptr<SendState> state = SendState::Open();
  EXPECT_EQ(state->StateDir, state_);
  EXPECT_EQ(state->Instance.size(), 36u);
  EXPECT_EQ(MarkOf(state_ + "/instance").Uid, service_.Uid);
  // Opened again while the first state is still held: the second start has to find the stored id,
  // not make another.
  EXPECT_EQ(SendState::Open()->Instance, state->Instance);
  // Ownership alone would not show that the service user can use the file, so it opens the folder
  // itself and must get the id root made.
  EXPECT_EQ(testing::RunAs(service_, [] { return SendState::Open()->Instance; }), state->Instance);
}

TEST_F(StateTrust, AStateFolderOfAnotherUserOrOpenToOthersIsRefusedAtStart) {
  // Each `says` is the tail of the message after the folder's path; an empty one means the folder
  // is taken.
  struct Case {
    const char* name;
    mode_t mode;
    const OtherUser* owner;
    std::string says;  // "": accepted
  } cases[] = {
      {"a stranger's", 0700, &stranger_,
       "(mode 0700) is owned by user 1 (daemon), not by this process's user 0 (root) or the "
       "service user 65534 (nobody)"},
      {"the service's, group may read", 0750, &service_, "has mode 0750, open to group or others"},
      {"root's, anybody may write", 0777, nullptr, "has mode 0777, writable by group or others"},
      {"root's, anybody may read", 0755, nullptr, ""},  // narrowed to 0700
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Folder(c.name, c.mode, c.owner);
    ::setenv("SPTAVREL_STATE_DIR", path.c_str(), 1);
    // For the 0750 folder this expects "the state folder <path> has mode 0750, open to group or
    // others"; for the 0755 one, with `says` empty, it expects "opened".
    EXPECT_EQ(OpenRefusal(), c.says.empty() ? "opened" : "the state folder " + path + " " + c.says);
    // A refused folder must not have gained an instance file, which shows that the judgement
    // precedes the first write; the accepted one must have it.
    EXPECT_EQ(std::filesystem::exists(path + "/instance"), c.says.empty());
  }
  // The mask drops the file type bits and keeps the permission bits, so 0755 has to have become
  // exactly 0700.
  EXPECT_EQ(MarkOf(dir_.File("root's, anybody may read")).Mode & 07777, 0700u);
  // The link leads to the service's own folder, which is accepted under its real name, so only the
  // link itself can cause this refusal.
  ASSERT_EQ(::symlink(state_.c_str(), dir_.File("linked").c_str()), 0);
  ::setenv("SPTAVREL_STATE_DIR", dir_.File("linked").c_str(), 1);
  EXPECT_EQ(OpenRefusal(), "the state folder " + dir_.File("linked") + " is a symbolic link");
}

// The service user itself takes only a folder of its own: a stranger's, or root's, is refused.
TEST_F(StateTrust, TheServiceUserRefusesAStateFolderItDoesNotOwn) {
  const std::string theirs = Folder("theirs", 0700, &stranger_);
  const std::string roots = Folder("roots", 0700, nullptr);
  for (const std::string& path : {theirs, roots}) {
    ::setenv("SPTAVREL_STATE_DIR", path.c_str(), 1);
    // The lambda needs no path: Open finds the folder through the environment variable set just
    // above.
    std::string got = testing::RunAs(service_, [] { return OpenRefusal(); });
    // The match stops before the owner's number because it differs between the two folders: the
    // stranger's in one, root's in the other.
    EXPECT_NE(got.find("the state folder " + path + " (mode 0700) is owned by user "),
              std::string::npos)
        << got;
    // Run as the service user, the message names one acceptable owner, where root's message names
    // two.
    EXPECT_NE(got.find("not by this process's user 65534 (nobody)"), std::string::npos) << got;
  }
}

TEST_F(StateTrust, APlantedInstanceFileIsRefusedAndWhatItPointsAtStaysAsItWas) {
  const std::string instance = state_ + "/instance";
  // Both calls take the target and then the new name and have the same signature, so one loop
  // plants first a symbolic link, then a hard link.
  for (auto plant : {::symlink, ::link}) {
    ASSERT_EQ(plant(outside_.c_str(), instance.c_str()), 0);
    std::string why = OpenRefusal();
    // rfind with position 0 matches only at the start of the text; the reason after the path is
    // left open, as the two kinds of link may be worded differently.
    EXPECT_EQ(why.rfind("the instance file " + instance + " ", 0), 0u) << why;
    ExpectOutsideUnchanged();
    // Removes the planted name, not the file behind it. Without this the second round's link would
    // fail because the name exists.
    ASSERT_EQ(::unlink(instance.c_str()), 0);
  }
}

TEST_F(StateTrust, APlantedJournalIsNeitherLockedNorCut) {
  const std::string journal = state_ + "/send-1-1.journal";
  ASSERT_EQ(::symlink(outside_.c_str(), journal.c_str()), 0);
  // Construction and Clear share the try block, so the failure is recorded only if neither throws.
  // It does not end the test, and the outside file is still checked afterwards.
  try {
    journal::JournalWriter writer(DefaultEnv(), journal);
    writer.Clear();
    ADD_FAILURE() << "a link was opened as a journal";
  } catch (const journal::JournalError& e) {
    EXPECT_EQ(std::string(e.what()), "the journal " + journal + " is a symbolic link");
  }
  ExpectOutsideUnchanged();
}

// The start replays every journal of the folder, those of no configured worker too: one of ours
// is settled, the planted ones are named and left alone, the files they point at untouched.
TEST_F(StateTrust, TheStartReplaysOnlyJournalsThatAreRegularAndOurs) {
  WriteFile(state_ + "/send-1-1.journal", "");
  GiveTo(state_ + "/send-1-1.journal", service_);
  ASSERT_EQ(::symlink(outside_.c_str(), (state_ + "/send-9-9.journal").c_str()), 0);
  ASSERT_EQ(::link(outside_.c_str(), (state_ + "/send-9-8.journal").c_str()), 0);
  WriteFile(state_ + "/send-9-7.journal", "not a journal");
  GiveTo(state_ + "/send-9-7.journal", stranger_);
  // Taken after GiveTo, because the change of owner is itself part of the mark.
  const FileMark strangers = MarkOf(state_ + "/send-9-7.journal");
  testing::TestHost host("host=/nonexistent dbname=none connect_timeout=1");
  std::shared_ptr<SendState> state = SendState::Open();
  std::atomic<bool> stop{false};
  StartupReplay replay;
  replay.StateDir = state->StateDir;
  replay.ConnectionString = [] { return std::string("host=/nonexistent dbname=none"); };
  replay.Log = host.ctx.Log;
  // Pending and PendingOwner point into `state`, and Stop at a local, so both must outlive the
  // ReplayJournals call.
  replay.Pending = &state->Pending;
  replay.PendingOwner = state.get();
  // Answers no for any worker, so each journal here counts as one that no configured worker owns.
  replay.Planned = [](int32_t, int32_t) { return false; };
  replay.Stop = &stop;
  ReplayJournals(replay, DefaultEnv());
  ExpectOutsideUnchanged();
  EXPECT_EQ(MarkOf(state_ + "/send-9-7.journal"), strangers);
  EXPECT_EQ(ReadFile(state_ + "/send-9-7.journal"), "not a journal");
  // Shared start of the three names: 9 is the symbolic link, 8 the hard link and 7 the stranger's
  // file, each expected with its own reason.
  const std::string j = state_ + "/send-9-";
  EXPECT_TRUE(
      host.log.FileHas("journal " + j + "9.journal is a symbolic link; it is not replayed"));
  EXPECT_TRUE(host.log.FileHas("journal " + j +
                               "8.journal has 2 links (a hard link to another file); it is not "
                               "replayed"));
  EXPECT_TRUE(host.log.FileHas("journal " + j +
                               "7.journal (mode 0644) is owned by user 1 (daemon), not by this "
                               "process's user 0 (root) or the service user 65534 (nobody); it "
                               "is not replayed"));
  // The service's own journal is empty and acceptable, so the log must not mention it at all.
  EXPECT_FALSE(host.log.FileHas("send-1-1.journal"));
}

}  // namespace
}  // namespace sptavrel
