// A worker's files stay its files: once its journal, the state folder or the installation's id
// is no longer the one it opened (removed, replaced, moved away), it sends nothing more, within a
// second and before the next window's commit, and so does every other worker of the group. What
// it had sent is still archived.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/fs/held_path.h"
#include "src/ledger/file_identity.h"
#include "tests/ledger/ledger_rig.h"

namespace sptavrel {
namespace {

using testing::LedgerRig;
using testing::WriteFile;

fs::HeldPath Hold(const std::string& path, int flags) {
  return fs::HeldPath(fs::Fd(::open(path.c_str(), flags | O_CLOEXEC)), path);
}

// The rig's folder as the state folder, with an instance file, watched by the workers.
struct FilesRig {
  void Prepare() {
    WriteFile(instance_, "5f2b9a1e-0d4c-4b7a-9c61-3e8f2a7d1b05\n");
    state_.Hold(Hold(rig.dir.Path(), O_RDONLY | O_DIRECTORY), Hold(instance_, O_RDONLY));
    rig.state = &state_;
    rig.Queue(1, 3);
  }
  std::string Journal() const { return rig.Settings().JournalPath; }

  LedgerRig rig;
  StateFiles state_;
  const std::string instance_ = rig.dir.File("instance");
};

class LedgerFilesTest : public ::testing::Test, public FilesRig {
 protected:
  void SetUp() override {
    SPTAVREL_NEED_DB(rig.db);
    Prepare();
  }
};

struct Change {
  const char* name;
  std::function<void(FilesRig&)> make;
  const char* told;
  bool journal;  // only the first worker's own file: the second hears of it from the first
};

TEST_F(LedgerFilesTest, AWorkerStopsWithinASecondOfAnyOfItsFilesChanging) {
  const Change changes[] = {
      {"the journal removed", [](FilesRig& t) { ::unlink(t.Journal().c_str()); }, "its journal ",
       true},
      {"the journal replaced",
       [](FilesRig& t) {
         WriteFile(t.Journal() + ".other", "");
         std::rename((t.Journal() + ".other").c_str(), t.Journal().c_str());
       },
       "was replaced by another file", true},
      {"the instance file removed", [](FilesRig& t) { ::unlink(t.instance_.c_str()); },
       "the installation's id ", false},
      {"the state folder moved away",
       [](FilesRig& t) { std::filesystem::rename(t.rig.dir.Path(), t.rig.dir.Path() + ".moved"); },
       "the state folder ", false},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    FilesRig t;
    t.Prepare();
    {
      auto first = t.rig.Worker(1);
      auto second = t.rig.Worker(2);
      const auto batch = first->Fetch();
      ASSERT_EQ(first->Send(batch.at(0)).Then, Step::Next);
      c.make(t);
      t.rig.clock.Advance(Millis(1000));
      EXPECT_EQ(first->Send(batch.at(1)).Then, Step::Stop);
      EXPECT_EQ(t.rig.gateway.Calls(), 1) << "nothing sent once the files changed";
      EXPECT_EQ(t.rig.ArchiveRows(1), 1) << "what was sent is archived";
      EXPECT_FALSE(second->Ledger().FilesIntact()) << "the group's other workers stop too";
    }
    if (std::filesystem::exists(t.rig.dir.Path() + ".moved"))
      std::filesystem::rename(t.rig.dir.Path() + ".moved", t.rig.dir.Path());
    const std::string told = t.rig.log.FileMessages().empty() ? "" : t.rig.Log();
    EXPECT_NE(told.find("stops sending: "), std::string::npos) << told;
    EXPECT_NE(told.find(c.told), std::string::npos) << told;
    EXPECT_EQ(told.find("another worker of this installation found that") != std::string::npos,
              c.journal);
  }
}

// The look before a window's commit is not put off: a window whose journal went is still
// committed (its segments were sent), and then the worker stops.
TEST_F(LedgerFilesTest, TheWindowIsCommittedAndThenTheWorkerStops) {
  auto worker = rig.Worker();
  const auto batch = worker->Fetch();
  ASSERT_EQ(worker->Send(batch.at(0)).Then, Step::Next);
  ASSERT_EQ(::unlink(Journal().c_str()), 0);
  EXPECT_EQ(worker->Ledger().Commit(), Step::Stop);
  EXPECT_EQ(rig.ArchiveRows(1), 1);
  EXPECT_EQ(worker->Send(batch.at(1)).Then, Step::Stop);
  EXPECT_EQ(rig.gateway.Calls(), 1);
  worker->Ledger().EmptyJournalIfDone();
  EXPECT_FALSE(std::filesystem::exists(Journal())) << "nothing is made under the old name";
}

}  // namespace
}  // namespace sptavrel
