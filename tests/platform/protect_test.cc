/*
 * Tests the encrypted form of stored secrets and the machine key file behind it, which an
 * environment variable points to. Protect creates the key on first use and Unprotect only reads
 * it, so tests that need a key call Protect first. A key that is damaged, open to others, foreign
 * or a link must be refused by both and left as it was. Protect reports this as a runtime_error
 * and Unprotect as an UnprotectError. Cases that give files to other users run only as root.
 */
#include "platform/protect/protect.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "tests/fixtures/other_user.h"
#include "tests/fixtures/scratch_dir.h"

namespace sptavrel::protect {
namespace {

using testing::ReadFile;
using testing::WriteFile;

// Each test starts with a key path in a folder that does not exist yet. The variable belongs to
// the whole process, so TearDown removes it before another test can pick up a path in a deleted
// folder.
class ProtectTest : public ::testing::Test {
 protected:
  void SetUp() override { UseKey(dir_.File("keys/machine.key")); }
  void TearDown() override { ::unsetenv("SPTAVREL_KEYFILE"); }
  // May be called again within a test: the next Protect or Unprotect then works with the new path,
  // as the test with another machine's key relies on.
  void UseKey(const std::string& path) {
    key_ = path;
    ::setenv("SPTAVREL_KEYFILE", path.c_str(), 1);
  }

  testing::ScratchDir dir_;
  std::string key_;
};

bool IsBase64Text(std::string_view s) {
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=')
      return false;
  return !s.empty();
}

TEST_F(ProtectTest, ProtectedFormOpensToTheSameTextOnOneLine) {
  const std::string cases[] = {
      "", "secret", "密码😀", std::string(1500, 'p'), std::string("nul\0inside", 10), "line\nbreak"};
  for (const std::string& plain : cases) {
    std::string stored = Protect(plain);
    EXPECT_TRUE(IsProtected(stored));
    EXPECT_TRUE(IsBase64Text(stored.substr(kProtectedPrefix.size()))) << stored;
    // An empty text would be found in any string, so that case looks for a byte that base64 cannot
    // contain.
    EXPECT_EQ(stored.find(plain.empty() ? "\x01" : plain), std::string::npos);
    EXPECT_EQ(Unprotect(stored), plain);
  }
}

// Equal secrets must not give equal stored texts, or a reader of the file could tell which ones
// match.
TEST_F(ProtectTest, EveryProtectionUsesAFreshNonce) { EXPECT_NE(Protect("same"), Protect("same")); }

TEST_F(ProtectTest, KeyFileIsCreatedOnceWithMode0600) {
  EXPECT_FALSE(std::filesystem::exists(key_));
  std::string stored = Protect("x");
  struct stat st {};
  ASSERT_EQ(::stat(key_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  // The second Protect must use these same bytes; a new key would make the text stored before it
  // impossible to open.
  std::string key = ReadFile(key_);
  Protect("y");
  EXPECT_EQ(ReadFile(key_), key);
  EXPECT_EQ(Unprotect(stored), "x");
}

TEST_F(ProtectTest, ValuesWithoutThePrefixArePlainAndTakenAsTheyStand) {
  // The prefix counts only in capitals and with its colon, so "enc1:" and a bare "ENC1" are both
  // plain text.
  const std::string cases[] = {"hunter2", "", "enc1:lowercase is not the prefix", "ENC1"};
  for (const std::string& plain : cases) {
    EXPECT_FALSE(IsProtected(plain));
    EXPECT_EQ(Unprotect(plain), plain);
  }
  EXPECT_FALSE(std::filesystem::exists(key_));  // opening plain values needs no key
}

TEST_F(ProtectTest, AnyChangeToTheProtectedTextMakesItFailToOpen) {
  std::string stored = Protect("the password");
  for (size_t i = kProtectedPrefix.size(); i < stored.size(); ++i) {
    std::string altered = stored;
    // An A becomes B and anything else becomes A, so the character differs at every position.
    altered[i] = altered[i] == 'A' ? 'B' : 'A';
    EXPECT_THROW(Unprotect(altered), UnprotectError) << i;
  }
  // Nothing after the prefix, characters outside base64, too little data, a cut text and one with
  // data added: all end in the same exception, so a caller needs one handler.
  const std::string broken[] = {"ENC1:",         "ENC1:!!!!",
                                "ENC1:AAAA",     stored.substr(0, 20),
                                stored + "AAAA", stored.substr(0, stored.size() - 4)};
  for (const std::string& s : broken) EXPECT_THROW(Unprotect(s), UnprotectError) << s;
}

TEST_F(ProtectTest, ValueProtectedUnderAnotherMachineKeyDoesNotOpen) {
  std::string stored = Protect("the password");
  UseKey(dir_.File("other/machine.key"));
  // Called for its side effect. Without a key at the new path, Unprotect would fail because the
  // key is missing, not because it is the wrong one.
  Protect("makes the other key");
  try {
    Unprotect(stored);
    ADD_FAILURE() << "opened under the wrong key";
  } catch (const UnprotectError& e) {
    EXPECT_NE(std::string(e.what()).find("another machine"), std::string::npos) << e.what();
  }
}

TEST_F(ProtectTest, MissingKeyFailsToOpenAndIsNotCreatedByOpening) {
  std::string stored = Protect("p");
  std::filesystem::remove(key_);
  // A newly made key could not open the old text, and making one here would hide that the right
  // one is lost.
  EXPECT_THROW(Unprotect(stored), UnprotectError);
  EXPECT_FALSE(std::filesystem::exists(key_));
}

TEST_F(ProtectTest, DamagedKeyFileIsReportedAndNeverReplaced) {
  std::filesystem::create_directories(dir_.File("keys"));
  // Five bytes where a key has 32. The mode is set to 0600 so that the length is the only thing
  // wrong.
  WriteFile(key_, "short");
  ::chmod(key_.c_str(), 0600);
  EXPECT_THROW(Protect("p"), std::runtime_error);
  EXPECT_THROW(Unprotect("ENC1:" + std::string(40, 'A')), UnprotectError);
  EXPECT_EQ(ReadFile(key_), "short");
}

// A key that others can read protects nothing, and one that another user owns may be theirs:
// both are refused, by Protect and Unprotect alike, with the file and its mode, and never replaced.
TEST_F(ProtectTest, AKeyOpenToOthersOrOwnedByAnotherUserIsRefusedWithItsPathAndMode) {
  const std::string stored = Protect("p");
  const std::string key = ReadFile(key_);
  // Each case breaks one condition: the first three keep the owner and open the mode, the last
  // keeps 0600 and changes the owner.
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;
    std::string says;
  } cases[] = {
      {"readable by others", 0604, ::geteuid(), "has mode 0604, open to group or others"},
      {"readable by group", 0640, ::geteuid(), "has mode 0640, open to group or others"},
      {"writable by group", 0620, ::geteuid(), "has mode 0620, open to group or others"},
      {"owned by another user", 0600, 65534, "(mode 0600) is owned by user 65534"},
  };
  for (const Case& c : cases) {
    if (c.owner != ::geteuid() && ::geteuid() != 0) continue;  // only root can give a file away
    ASSERT_EQ(::chmod(key_.c_str(), c.mode), 0);
    // A group of -1 leaves the group as it is.
    ASSERT_EQ(::chown(key_.c_str(), c.owner, static_cast<gid_t>(-1)), 0) << c.name;
    try {
      Unprotect(stored);
      ADD_FAILURE() << c.name << ": opened";
    } catch (const UnprotectError& e) {
      EXPECT_NE(std::string(e.what()).find("the machine key " + key_ + " " + c.says),
                std::string::npos)
          << c.name << ": " << e.what();
    }
    EXPECT_THROW(Protect("q"), std::runtime_error) << c.name;
    EXPECT_EQ(ReadFile(key_), key) << c.name;
    // Takes the file back, so the next case starts with the right owner and sets only its own
    // mode.
    ASSERT_EQ(::chown(key_.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
  }
  ASSERT_EQ(::chmod(key_.c_str(), 0600), 0);
  // With mode and owner restored the same key opens the text again, so the refusals did it no
  // harm.
  EXPECT_EQ(Unprotect(stored), "p");
}

// Root sets passwords with the key of the service (the owner of the state folder): it takes a key
// of that user, and of nobody else, and a key it makes in that user's folder is theirs.
TEST_F(ProtectTest, RootTakesTheServiceUsersKeyOnlyAndGivesItTheKeyItMakesThere) {
  if (!testing::IsRoot()) GTEST_SKIP() << "needs root to give files to other users";
  const testing::OtherUser service = testing::SystemUser("nobody");
  const testing::OtherUser stranger = testing::SystemUser("daemon");
  const std::string state = dir_.File("state"), keys = dir_.File("keys");
  // Other users must be able to pass through the scratch folder, or the service user could not
  // reach its own key below.
  ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(keys.c_str(), 0700), 0);
  testing::GiveTo(state, service);
  testing::GiveTo(keys, service);
  ::setenv("SPTAVREL_HOME", dir_.Path().c_str(), 1);
  // Runs as root, but the key's folder belongs to the service user, and so must the new key; owned
  // by root with mode 0600, it would be unreadable to the service.
  const std::string stored = Protect("p");
  EXPECT_EQ(testing::MarkOf(key_).Uid, service.Uid);
  EXPECT_EQ(testing::MarkOf(key_).Mode & 0777, 0600u);
  EXPECT_EQ(Unprotect(stored), "p");  // a second use, as root, of the service's key
  EXPECT_EQ(testing::RunAs(service, [&] { return Unprotect(stored); }), "p");
  // Root could still read these bytes. The refusal rests on the owner, who is now neither root nor
  // the service user.
  testing::GiveTo(key_, stranger);
  EXPECT_THROW(Unprotect(stored), UnprotectError);
  EXPECT_THROW(Protect("q"), std::runtime_error);
  ::unsetenv("SPTAVREL_HOME");
}

// The service user plants the key's name as a link to a file of root's: neither Protect nor
// Unprotect reads it, replaces it or changes the file.
TEST_F(ProtectTest, AKeyThatIsALinkOrAHardLinkIsRefusedAndTheFileStaysAsItWas) {
  if (!testing::IsRoot()) GTEST_SKIP() << "needs root for a hard link to root's file";
  std::filesystem::create_directories(dir_.File("keys"));
  const std::string outside = dir_.File("outside");
  // Right length, right mode and owned by root: as a key this file would pass those checks, so
  // only its being linked can cause the refusal.
  WriteFile(outside, std::string(32, 's'));
  ASSERT_EQ(::chmod(outside.c_str(), 0600), 0);
  const testing::FileMark before = testing::MarkOf(outside);
  // Both calls take the existing file first and the new name second, so one loop covers the
  // symbolic and the hard link.
  for (auto plant : {::symlink, ::link}) {
    ASSERT_EQ(plant(outside.c_str(), key_.c_str()), 0);
    try {
      Protect("p");
      ADD_FAILURE() << "a planted key was used";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("the machine key " + key_), std::string::npos)
          << e.what();
    }
    EXPECT_THROW(Unprotect("ENC1:" + std::string(40, 'A')), UnprotectError);
    EXPECT_EQ(testing::MarkOf(outside), before);
    EXPECT_EQ(ReadFile(outside), std::string(32, 's'));
    // Removes just the planted name, which the next round needs free; the outside file remains.
    ASSERT_EQ(::unlink(key_.c_str()), 0);
  }
}

TEST_F(ProtectTest, KeyThatCannotBeCreatedIsAnError) {
  // A plain file in place of the folder stops root as well, whom permission bits would not.
  WriteFile(dir_.File("plainfile"), "x");
  UseKey(dir_.File("plainfile") + "/machine.key");
  EXPECT_THROW(Protect("p"), std::runtime_error);
}

TEST_F(ProtectTest, ConcurrentFirstUsesAgreeOnOneKey) {
  // Sized in advance with one slot for each thread, so the threads need no lock among themselves.
  std::vector<std::string> stored(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < stored.size(); ++i)
    threads.emplace_back([&, i] { stored[i] = Protect("p" + std::to_string(i)); });
  for (auto& t : threads) t.join();
  // Runs after all threads are done, with the key that ended up on disk. A thread that had
  // encrypted with a key of its own and lost the race would fail here.
  for (size_t i = 0; i < stored.size(); ++i)
    EXPECT_EQ(Unprotect(stored[i]), "p" + std::to_string(i));
  // A single entry in the folder: the threads that lost leave no temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.File("keys")),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace sptavrel::protect
