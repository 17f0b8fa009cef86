// What a start makes in the state folder survives a crash of the machine: the folder, and the
// installation's id, are synced into their folders after they are made (a file's own sync covers
// its data, not its name). Watched as the system sees it: the probe's calls under strace.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/fixtures/scratch_dir.h"

namespace sptavrel {
namespace {

struct Call {
  std::string Name, Args;
  long Result = -1;
};

std::vector<Call> Trace(const std::string& file) {
  std::vector<Call> calls;
  std::ifstream in(file);
  const std::regex line(R"(^(?:\d+\s+)?(\w+)\((.*)\)\s+=\s+(-?\d+).*$)");
  std::string text;
  std::smatch m;
  while (std::getline(in, text))
    if (std::regex_match(text, m, line)) calls.push_back({m[1], m[2], std::stol(m[3])});
  return calls;
}

// Whether, after call number `from`, a descriptor opened on `folder` is fsynced.
bool FolderSyncedAfter(const std::vector<Call>& calls, size_t from, const std::string& folder) {
  std::map<long, bool> on_folder;
  for (size_t i = from; i < calls.size(); ++i) {
    const Call& c = calls[i];
    if ((c.Name == "openat" || c.Name == "open") && c.Result >= 0)
      on_folder[c.Result] = c.Args.find("\"" + folder + "\"") != std::string::npos &&
                            c.Args.find("O_DIRECTORY") != std::string::npos;
    if (c.Name == "fsync" && c.Result == 0 && on_folder[std::stol(c.Args)]) return true;
  }
  return false;
}

size_t Find(const std::vector<Call>& calls, const std::string& name, const std::string& part) {
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i].Name == name && calls[i].Result == 0 &&
        calls[i].Args.find(part) != std::string::npos)
      return i;
  return calls.size();
}

TEST(StateDurableTest, TheNewStateFolderAndInstanceAreSyncedIntoTheirFolders) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
  testing::ScratchDir dir;
  const std::string state = dir.File("state");
  const std::string trace = dir.File("trace");
  const std::string command = "SPTAVREL_STATE_DIR=" + state + " strace -f -qq -o " + trace +
                              " -e trace=mkdir,mkdirat,open,openat,fsync,link,linkat " +
                              STATE_DURABLE_PROBE + " >" + dir.File("out") + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << testing::ReadFile(dir.File("out"));
  ASSERT_NE(testing::ReadFile(dir.File("out")).find(" made"), std::string::npos);
  const std::vector<Call> calls = Trace(trace);
  const size_t made = std::min(Find(calls, "mkdir", "\"" + state + "\""),
                               Find(calls, "mkdirat", "\"" + state + "\""));
  ASSERT_LT(made, calls.size()) << testing::ReadFile(trace);
  EXPECT_TRUE(FolderSyncedAfter(calls, made, dir.Path())) << "the folder's name, in its parent";
  const size_t linked = std::min(Find(calls, "link", "\"" + state + "/instance\""),
                                 Find(calls, "linkat", "\"" + state + "/instance\""));
  ASSERT_LT(linked, calls.size()) << testing::ReadFile(trace);
  EXPECT_TRUE(FolderSyncedAfter(calls, linked, state)) << "the instance's name, in the folder";
}

}  // namespace
}  // namespace sptavrel
