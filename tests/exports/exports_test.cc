// Loads build/lib/libSPTavrel.so the way the host does and calls the configuration exports.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include "tests/fixtures/plugin_library.h"
#include "tests/fixtures/scratch_dir.h"

namespace sptavrel {
namespace {

// One load of the library; unloads it when destroyed.
class Plugin : public testing::PluginLibrary {
 public:
  int32_t UseSend() { return Get<int32_t()>("CheckTavrelUseSendThread")(); }
  int32_t UseStatus() { return Get<int32_t()>("CheckTavrelUseStatusThread")(); }
  std::string PipeText() {
    // GetTavrelPipe is not told the buffer's size, so the buffer must be larger than any text the
    // tests configure. The longest is 2049 characters.
    char buffer[4096];
    Get<void(char*)>("GetTavrelPipe")(buffer);
    return buffer;
  }
  int32_t PipeEx(char* buffer, int32_t size) {
    return Get<int32_t(char*, int32_t)>("GetTavrelPipeEx")(buffer, size);
  }
};

class ExportsTest : public ::testing::Test {
 protected:
  // The library reads its file when it is loaded, so the variables must be set before Open. Each
  // test gets its own folder and thus starts without a Tavrel.ini.
  void SetUp() override {
    ::setenv("SPTAVREL_HOME", dir_.Path().c_str(), 1);
    ::setenv("SPTAVREL_KEYFILE", dir_.File("machine.key").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("SPTAVREL_HOME");
    ::unsetenv("SPTAVREL_KEYFILE");
  }
  // Has an effect on libraries opened afterwards, not on one that is already loaded.
  void WriteIni(const std::string& content) {
    testing::WriteFile(dir_.File("Tavrel.ini"), content);
  }
  // A failed load is recorded here without ending the test, so callers that cannot go on check
  // Loaded again.
  std::unique_ptr<Plugin> Open() {
    auto plugin = std::make_unique<Plugin>();
    EXPECT_TRUE(plugin->Loaded()) << ::dlerror();
    return plugin;
  }

  testing::ScratchDir dir_;
};

// Each worker flag is on in just one of the two sets, so one set is enough to turn a check to 1.
// The comma and semicolon in the second name would break the pipe list, where they separate fields
// and pipes; they are left out, which gives ABC.
const char kTwoPipes[] =
    "[General]\nx=1\n"
    "[PipeSet1]\nPipeNo=1\nPipeName=Main\nUseSendThread=0\nUseStatusThread=1\n"
    "[PipeSet2]\nPipeNo=4\nPipeName=A,B;C\nUseSendThread=1\nUseStatusThread=0\n";

TEST_F(ExportsTest, NoFileMeansNoPipesAndNoWorkers) {
  auto plugin = Open();
  ASSERT_TRUE(plugin->Loaded());
  EXPECT_EQ(plugin->UseSend(), 0);
  EXPECT_EQ(plugin->UseStatus(), 0);
  char buffer[4];
  // Filling the buffer with 0x7F makes each written byte visible. An empty list must write its
  // zero byte and nothing after it.
  std::memset(buffer, 0x7F, sizeof buffer);
  plugin->Get<void(char*)>("GetTavrelPipe")(buffer);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], 0x7F);
}

TEST_F(ExportsTest, QueriesAnswerFromTheFileReadAtLoad) {
  WriteIni(kTwoPipes);
  auto plugin = Open();
  ASSERT_TRUE(plugin->Loaded());
  EXPECT_EQ(plugin->UseSend(), 1);
  EXPECT_EQ(plugin->UseStatus(), 1);
  EXPECT_EQ(plugin->PipeText(), "1,Main;4,ABC");
  // The file is read once: a later change is not seen until the next load.
  WriteIni("");
  EXPECT_EQ(plugin->PipeText(), "1,Main;4,ABC");
}

TEST_F(ExportsTest, EachCheckLooksAtItsOwnFlag) {
  // The second set turns on the receive worker, which must not count as a status worker.
  WriteIni("[PipeSet1]\nUseSendThread=1\n[PipeSet2]\nUseReceiveThread=1\n");
  auto plugin = Open();
  EXPECT_EQ(plugin->UseSend(), 1);
  EXPECT_EQ(plugin->UseStatus(), 0);
}

TEST_F(ExportsTest, GetTavrelPipeWritesTheTextAndItsZeroByteOnly) {
  WriteIni(kTwoPipes);
  auto plugin = Open();
  char buffer[32];
  std::memset(buffer, 0x7F, sizeof buffer);
  plugin->Get<void(char*)>("GetTavrelPipe")(buffer);
  EXPECT_STREQ(buffer, "1,Main;4,ABC");
  // The text takes bytes 0 to 11 and its zero byte is number 12, so 13 is the first that must be
  // untouched.
  EXPECT_EQ(buffer[13], 0x7F);
}

TEST_F(ExportsTest, GetTavrelPipeExNeverWritesPastItsSize) {
  WriteIni(kTwoPipes);
  auto plugin = Open();
  const std::string text = "1,Main;4,ABC";
  const int32_t needed = static_cast<int32_t>(text.size()) + 1;
  // The text needs 13 bytes with its zero byte. A size of 13 gets all of it; 12 gets an empty
  // string, not a shortened list; 0 or less gets nothing written. The return value is 13 each
  // time, so a caller can ask for the size first.
  struct Case {
    int32_t size;
    const char* expected;  // nullptr: buffer untouched
  } cases[] = {{64, "1,Main;4,ABC"}, {13, "1,Main;4,ABC"}, {12, ""}, {1, ""},
               {0, nullptr},         {-5, nullptr}};
  for (const Case& c : cases) {
    char buffer[80];
    std::memset(buffer, 0x7F, sizeof buffer);
    EXPECT_EQ(plugin->PipeEx(buffer, c.size), needed) << c.size;
    if (c.expected == nullptr) {
      EXPECT_EQ(buffer[0], 0x7F) << c.size;
      continue;
    }
    EXPECT_STREQ(buffer, c.expected) << c.size;
    size_t written = std::strlen(c.expected) + 1;
    // Looks past the given size as well, up to the end of the real buffer, to catch a write beyond
    // it.
    for (size_t i = written; i < sizeof buffer; ++i)
      ASSERT_EQ(buffer[i], 0x7F) << c.size << ":" << i;
  }
  // A null buffer is allowed even with a positive size and just asks for the length.
  EXPECT_EQ(plugin->PipeEx(nullptr, 100), needed);
}

TEST_F(ExportsTest, UnloadReallyUnloadsAndTheNextLoadReadsTheFileAgain) {
  WriteIni("[PipeSet1]\nPipeNo=1\nPipeName=Old\n");
  auto plugin = Open();
  EXPECT_EQ(plugin->PipeText(), "1,Old");
  // Destroying the plugin unloads the library, which must happen before the check below.
  plugin.reset();
  // RTLD_NOLOAD loads nothing and returns a handle only if the library is still in memory, so null
  // proves that it is gone.
  EXPECT_EQ(::dlopen(testing::PluginLibraryPath().c_str(), RTLD_LAZY | RTLD_NOLOAD), nullptr)
      << "the library stayed loaded after dlclose";
  WriteIni("[PipeSet1]\nPipeNo=2\nPipeName=New\nUseSendThread=1\n[PipeSet2]\nPipeNo=3\n");
  plugin = Open();
  // The second set has no PipeName; it is still listed, with an empty name after its comma.
  EXPECT_EQ(plugin->PipeText(), "2,New;3,");
  EXPECT_EQ(plugin->UseSend(), 1);
}

TEST_F(ExportsTest, ABadFileStillLoadsTheLibrary) {
  // The explicit lengths matter: they keep the two zero bytes, at which a plain C string would
  // end.
  WriteIni(std::string("[PipeSet1]\nPipeNo=\xFF\x01", 20) + std::string("\0\0", 2) +
           "\nPipeName=" + std::string(100000, 'n') + "\n[PipeSet1]\nPipeNo=9\n");
  auto plugin = Open();
  ASSERT_TRUE(plugin->Loaded());
  // The unreadable number becomes 0, the name is cut to 2047 characters, and the repeated PipeSet1
  // section with number 9 changes nothing.
  EXPECT_EQ(plugin->PipeText(), "0," + std::string(2047, 'n'));
}

std::set<std::string> NamesInExportMap() {
  std::string map = testing::ReadFile(SPTAVREL_EXPORTS_MAP);
  // Takes the words between "global:" and "local:"; 7 is the length of "global:".
  std::string global = map.substr(map.find("global:") + 7);
  global = global.substr(0, global.find("local:"));
  std::set<std::string> names;
  std::regex name("[A-Za-z_][A-Za-z0-9_]*");
  for (std::sregex_iterator it(global.begin(), global.end(), name), end; it != end; ++it)
    names.insert(it->str());
  return names;
}

std::set<std::string> DefinedDynamicSymbols() {
  // Asks nm for the dynamic symbols that the built library itself defines, leaving out those it
  // imports.
  std::string command = "nm -D --defined-only '" + testing::PluginLibraryPath() + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
  std::set<std::string> names;
  char line[1024];
  // If popen failed, the set stays empty and the comparison in the test fails.
  while (pipe && std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    std::string s(line);
    s = s.substr(0, s.find_last_not_of("\r\n") + 1);
    // The name is the last column of a line. Anything from an @ on is a version suffix and is
    // dropped.
    std::string symbol = s.substr(s.find_last_of(' ') + 1);
    names.insert(symbol.substr(0, symbol.find('@')));
  }
  return names;
}

TEST(ExportTableTest, LibraryDefinesExactlyTheEighteenExports) {
  // The map and the built library are both held against this list, so adding or removing an export
  // means changing the map and the list together.
  const std::set<std::string> exports = {
      "CheckTavrelUseSendThread",
      "CheckTavrelUseStatusThread",
      "GetTavrelPipe",
      "GetTavrelPipeEx",
      "StartTavrelSendThread",
      "TavrelSendThreadIsStarting",
      "FreeTavrelSendThreadStartingThread",
      "TavrelSendThreadIsRunning",
      "GetTavrelSendCount",
      "StopTavrelSendThread",
      "FreeTavrelSendThread",
      "StartTavrelStatusThread",
      "TavrelStatusThreadIsStarting",
      "FreeTavrelStatusThread",
      "StopTavrelStatusThread",
      "TavrelStatusThreadIsRunning",
      "CheckTavrelVersion",
      "SPTavrelSet",
  };
  EXPECT_EQ(NamesInExportMap(), exports);
  EXPECT_EQ(DefinedDynamicSymbols(), exports);
}

}  // namespace
}  // namespace sptavrel
