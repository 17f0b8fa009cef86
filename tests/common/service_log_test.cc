#include "src/common/service_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <regex>
#include <thread>
#include <vector>

#include "host/host_log.h"
#include "tests/fixtures/log_fixture.h"

namespace sptavrel {
namespace {

using testing::FileNames;
using testing::MessageOf;
using testing::ReadFile;
using testing::ReadLines;
using testing::TempDir;
using testing::WriteFile;

using Writer = std::function<void(TServiceLog*, std::string_view, Env&)>;

struct NamedWriter {
  const char* name;
  Writer write;
  bool queued;  // adds a display entry
};

const NamedWriter kWriters[] = {
    {"LogError", [](TServiceLog* l, std::string_view t, Env& e) { LogError(l, t, e); }, true},
    {"LogInfo", [](TServiceLog* l, std::string_view t, Env& e) { LogInfo(l, t, e); }, true},
    {"LogDetail", [](TServiceLog* l, std::string_view t, Env& e) { LogDetail(l, t, e); }, false},
};

TimePoint Dec(int day, int hour, int minute, int second, int millis = 0) {
  return VirtualEnv::LocalTime(2026, 12, day, hour, minute, second, millis);
}

// A log opened by the host's side in a fresh folder, on a virtual clock.
struct Scene {
  Scene(TimePoint start, bool daily, bool fixed, int32_t max_lines = 100000,
        const std::string& sub_folder = "")
      : env(start), folder(dir.Path() + sub_folder) {
    host::OpenHostLog(log, {folder, daily, fixed, max_lines}, env);
  }
  ~Scene() { host::CloseHostLog(log); }

  void Write(const NamedWriter& writer, std::string_view text) { writer.write(&log, text, env); }
  std::string Path(const std::string& name) const { return folder + "/" + name; }
  std::vector<std::string> Messages(const std::string& name) const {
    std::vector<std::string> out;
    for (const std::string& line : ReadLines(Path(name))) out.push_back(MessageOf(line));
    return out;
  }
  // Every file of the folder with the messages it holds.
  std::map<std::string, std::vector<std::string>> Files() const {
    std::map<std::string, std::vector<std::string>> files;
    for (const std::string& name : FileNames(folder)) files[name] = Messages(name);
    return files;
  }
  std::vector<std::unique_ptr<TLogContent>> Display() { return host::DrainDisplayQueue(log); }

  TempDir dir;
  VirtualEnv env;
  std::string folder;
  TServiceLog log;
};

using Files = std::map<std::string, std::vector<std::string>>;

TEST(ServiceLog, LineIsStampMessageAndCrLfForEveryWriter) {
  for (const NamedWriter& w : kWriters) {
    SCOPED_TRACE(w.name);
    Scene s(Dec(18, 22, 5, 9, 42), true, true);
    s.Write(w, "开始连接客服数据库...");
    s.Write(w, "");
    EXPECT_EQ(ReadFile(s.Path("SmsService.log")),
              "[2026-12-18 22:05:09] 开始连接客服数据库...\r\n[2026-12-18 22:05:09] \r\n");
  }
}

TEST(ServiceLog, QueueWritersAddOneColouredEntryAndLogDetailNone) {
  struct Case {
    const NamedWriter& writer;
    size_t entries;
    uint32_t color;
  } cases[] = {{kWriters[0], 1, 255}, {kWriters[1], 1, 32768}, {kWriters[2], 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writer.name);
    Scene s(Dec(17, 11, 12, 13), true, true);
    s.Write(c.writer, "message");
    auto entries = s.Display();
    ASSERT_EQ(entries.size(), c.entries);
    if (c.entries > 0) {
      EXPECT_EQ(entries[0]->Color, c.color);
      EXPECT_EQ(entries[0]->Text, "[2026-12-17 11:12:13] message");
    }
    EXPECT_EQ(s.Messages("SmsService.log"), std::vector<std::string>{"message"});
  }
}

TEST(ServiceLog, NullLogIsIgnored) {
  for (const NamedWriter& w : kWriters) w.write(nullptr, "lost", DefaultEnv());
}

// Daily mode: the first line of a new day begins a new file, whichever writer writes it.
TEST(ServiceLog, FirstLineOfANewDayBeginsANewFile) {
  struct Case {
    bool fixed;
    Files files;
  } cases[] = {
      {true, {{"SmsService.log", {"day 18"}}, {"SmsService_20261217.log", {"day 17"}}}},
      {false,
       {{"SmsService_20261217235959000.log", {"day 17"}},
        {"SmsService_20261218000001123.log", {"day 18"}}}},
  };
  for (const Case& c : cases) {
    for (const NamedWriter& w : kWriters) {
      SCOPED_TRACE(std::string(w.name) + (c.fixed ? " fixed" : " timed"));
      Scene s(Dec(17, 23, 59, 59), true, c.fixed);
      EXPECT_EQ(s.log.LogFile.CurrentDay, "20261217");
      s.Write(w, "day 17");
      s.env.SetNow(Dec(18, 0, 0, 1, 123));
      s.Write(w, "day 18");
      EXPECT_EQ(s.log.LogFile.CurrentDay, "20261218");
      EXPECT_EQ(s.Files(), c.files);
    }
  }
}

// Line-count mode: the line that would exceed MaxLines first rolls. Line i is written at
// 10:00:00.00i, so a roll-over before it names its file with that moment.
TEST(ServiceLog, LineLimitRollsBeforeTheLineThatWouldExceedIt) {
  struct Case {
    int32_t max_lines;
    bool fixed;
    int lines;
    Files files;
  } cases[] = {
      {3,
       true,
       4,
       {{"SmsService.log", {"4"}}, {"SmsService_20261217100000004.log", {"1", "2", "3"}}}},
      {3,
       false,
       4,
       {{"SmsService_20261217100000000.log", {"1", "2", "3"}},
        {"SmsService_20261217100000004.log", {"4"}}}},
      {0,
       true,
       3,
       {{"SmsService.log", {"3"}},
        {"SmsService_20261217100000001.log", {}},
        {"SmsService_20261217100000002.log", {"1"}},
        {"SmsService_20261217100000003.log", {"2"}}}},
      {0,
       false,
       3,
       {{"SmsService_20261217100000000.log", {}},
        {"SmsService_20261217100000001.log", {"1"}},
        {"SmsService_20261217100000002.log", {"2"}},
        {"SmsService_20261217100000003.log", {"3"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "MaxLines " << c.max_lines << (c.fixed ? " fixed" : " timed"));
    Scene s(Dec(17, 10, 0, 0), false, c.fixed, c.max_lines);
    for (int i = 1; i <= c.lines; ++i) {
      s.env.Advance(Millis(1));
      s.Write(kWriters[i % 3], std::to_string(i));
    }
    EXPECT_EQ(s.Files(), c.files);
    EXPECT_FALSE(s.log.LogFile.OpenFailed);
  }
}

// Daily mode never resets the count within a day; it must stop at its maximum, not wrap to a
// negative value.
TEST(ServiceLog, LineCountStopsAtItsMaximum) {
  Scene s(Dec(17, 10, 0, 0), true, true);
  s.log.LogFile.LineCount = std::numeric_limits<int32_t>::max();
  s.Write(kWriters[2], "still written");
  EXPECT_EQ(s.log.LogFile.LineCount, std::numeric_limits<int32_t>::max());
  EXPECT_EQ(s.Messages("SmsService.log"), std::vector<std::string>{"still written"});
}

TEST(ServiceLog, OpeningContinuesAnExistingFileAtItsEnd) {
  TempDir dir;
  WriteFile(dir.Path() + "/SmsService.log", "[2026-12-17 09:00:00] earlier\r\n");
  VirtualEnv env(Dec(17, 10, 0, 0));
  TServiceLog log;
  host::OpenHostLog(log, {dir.Path() + "/", true, true, 100}, env);
  EXPECT_EQ(log.LogFile.Folder, dir.Path());
  LogInfo(&log, "later", env);
  host::CloseHostLog(log);
  EXPECT_EQ(ReadFile(dir.Path() + "/SmsService.log"),
            "[2026-12-17 09:00:00] earlier\r\n[2026-12-17 10:00:00] later\r\n");
}

// A move that fails must neither lose the earlier file nor the new lines.
TEST(ServiceLog, FailedMoveAsideKeepsAppendingToTheFixedFile) {
  Scene s(Dec(17, 23, 0, 0), true, true);
  WriteFile(s.Path("SmsService_20261217.log"), "kept\r\n");
  s.Write(kWriters[1], "a");
  s.env.SetNow(Dec(18, 1, 0, 0));
  s.Write(kWriters[2], "b");
  EXPECT_EQ(s.Files(),
            (Files{{"SmsService.log", {"a", "b"}}, {"SmsService_20261217.log", {"kept"}}}));
  EXPECT_EQ(s.log.LogFile.CurrentDay, "20261218");
  EXPECT_FALSE(s.log.LogFile.OpenFailed);
}

TEST(ServiceLog, MissingFolderIsCreatedAtTheNextRollOver) {
  Scene s(Dec(17, 23, 0, 0), true, true, 100000, "/logs");
  s.Write(kWriters[2], "a");
  std::filesystem::remove_all(s.folder);
  s.env.SetNow(Dec(18, 0, 0, 5));
  s.Write(kWriters[2], "b");
  EXPECT_EQ(s.Files(), (Files{{"SmsService.log", {"b"}}}));
  EXPECT_TRUE(s.Display().empty());
}

// The folder removed while its file is open: the next line of every writer, the host's own
// included, reaches a new file in a new folder instead of the removed one.
TEST(ServiceLog, FolderRemovedWhileOpenIsMadeAgainAtTheNextLine) {
  for (const NamedWriter& w : kWriters) {
    SCOPED_TRACE(w.name);
    Scene s(Dec(17, 10, 0, 0), true, true, 100000, "/logs");
    s.Write(w, "a");
    std::filesystem::remove_all(s.folder);
    s.Write(w, "b");
    host::HostLogInfo(s.log, "c", s.env);
    EXPECT_EQ(s.Files(), (Files{{"SmsService.log", {"b", "c"}}}));
    EXPECT_FALSE(s.log.LogFile.OpenFailed);
  }
}

std::string OpenError(const std::string& stamp, const std::string& folder) {
  return stamp + "打开日志文件" + folder + "出错,无法记录日志";
}

// The parent of the folder is missing: lines are lost, each failed attempt shows one red entry,
// nothing reaches the caller, and line-count mode tries again after MaxLines more lines.
TEST(ServiceLog, UnopenableFolderLosesLinesAndRetriesAfterMaxLines) {
  Scene s(Dec(17, 10, 0, 0), false, true, 2, "/missing/logs");
  EXPECT_TRUE(s.log.LogFile.OpenFailed);
  EXPECT_LT(s.log.LogFile.Handle, 0);
  auto opened = s.Display();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0]->Color, 255u);
  EXPECT_EQ(opened[0]->Text, OpenError("[2026-12-17 10:00:00] ", s.folder));

  s.Write(kWriters[1], "1");
  s.Write(kWriters[2], "2");
  EXPECT_EQ(s.Display().size(), 1u);  // LogInfo's own entry only: no attempt yet
  EXPECT_EQ(s.log.LogFile.LineCount, 2);

  s.env.Advance(Millis(1000));
  s.Write(kWriters[2], "3");  // LogDetail's attempt, queued after it let go of FileLock
  auto retried = s.Display();
  ASSERT_EQ(retried.size(), 1u);
  EXPECT_EQ(retried[0]->Text, OpenError("[2026-12-17 10:00:01] ", s.folder));
  EXPECT_FALSE(std::filesystem::exists(s.folder));

  std::filesystem::create_directory(s.dir.Path() + "/missing");
  s.Write(kWriters[0], "4");
  s.Write(kWriters[0], "5");  // third line since the failed attempt: opens
  EXPECT_EQ(s.Files(), (Files{{"SmsService.log", {"5"}}}));
  EXPECT_TRUE(s.log.LogFile.OpenFailed);  // never cleared by the writers
}

TEST(ServiceLog, UnopenableFolderInDailyModeRetriesAtTheNextDay) {
  Scene s(Dec(17, 10, 0, 0), true, false, 1, "/missing/logs");
  s.Display();
  s.Write(kWriters[0], "a");
  s.Write(kWriters[0], "b");
  EXPECT_EQ(s.Display().size(), 2u);  // the two red line entries, no attempt to open
  std::filesystem::create_directory(s.dir.Path() + "/missing");
  s.env.SetNow(Dec(18, 0, 0, 0, 7));
  s.Write(kWriters[2], "c");
  EXPECT_EQ(s.Files(), (Files{{"SmsService_20261218000000007.log", {"c"}}}));
  EXPECT_TRUE(s.Display().empty());
}

// Many threads write across a change of day while the test moves the virtual clock: every line
// arrives whole and once, in its thread's order, and the day change rolls exactly once.
void WriteConcurrentlyAcrossMidnight(const std::vector<NamedWriter>& writers, bool fixed) {
  constexpr int kThreads = 8;
  constexpr int kLinesAfterMidnight = 4000;
  Scene s(Dec(17, 23, 59, 59, 900), true, fixed);
  std::atomic<int> written{0};
  std::atomic<bool> stop{false};
  std::vector<int> counts(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const NamedWriter& w = writers[t % writers.size()];
      for (int n = 0; !stop.load(); ++n) {
        w.write(&s.log, "thread " + std::to_string(t) + " line " + std::to_string(n), s.env);
        counts[t] = n + 1;
        written.fetch_add(1);
      }
    });
  }
  auto wait_for = [&](int count) {
    while (written.load() < count) std::this_thread::yield();
  };
  wait_for(2000);
  for (int step = 0; step < 200; ++step) {  // 23:59:59.900 to 00:00:00.100 in 1 ms steps
    s.env.Advance(Millis(1));
    wait_for(written.load() + 20);
  }
  wait_for(written.load() + kLinesAfterMidnight);
  stop = true;
  for (auto& th : threads) th.join();

  Files files = s.Files();
  ASSERT_EQ(files.size(), 2u);
  // The day that ended first, so each thread's lines read in the order written.
  std::vector<std::string> names;
  for (const auto& entry : files) names.push_back(entry.first);
  if (fixed) std::reverse(names.begin(), names.end());
  std::regex line_re(R"(\[2026-12-(17|18) \d\d:\d\d:\d\d\] thread (\d) line (\d+))");
  std::vector<std::vector<int>> seen(kThreads);
  int day_index = 0;
  for (const std::string& name : names) {
    const bool new_day = fixed ? name == "SmsService.log" : name.find("_20261218") != name.npos;
    SCOPED_TRACE(name);
    for (const std::string& line : ReadLines(s.Path(name))) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, line_re)) << "cut or mixed line: " << line;
      EXPECT_EQ(m[1] == "18", new_day) << line;
      int t = std::stoi(m[2]);
      int n = std::stoi(m[3]);
      if (!seen[t].empty()) {
        EXPECT_LT(seen[t].back(), n) << line;
      }
      seen[t].push_back(n);
    }
    day_index += new_day;
  }
  EXPECT_EQ(day_index, 1);
  size_t queued = 0;
  for (int t = 0; t < kThreads; ++t) {
    if (writers[t % writers.size()].queued) queued += counts[t];
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(counts[t])) << "thread " << t;
    for (int n = 0; n < counts[t]; ++n) ASSERT_EQ(seen[t][n], n) << "thread " << t;
  }
  EXPECT_EQ(s.Display().size(), queued);
  EXPECT_EQ(s.log.LogFile.CurrentDay, "20261218");
}

TEST(ServiceLog, ThreadsAcrossMidnightWriteWholeLinesAndRollOnceWithFixedName) {
  WriteConcurrentlyAcrossMidnight({std::begin(kWriters), std::end(kWriters)}, true);
}

TEST(ServiceLog, ThreadsAcrossMidnightWriteWholeLinesAndRollOnceWithTimedNames) {
  WriteConcurrentlyAcrossMidnight({std::begin(kWriters), std::end(kWriters)}, false);
}

// The host's own writer and the library's share the file, the locks and the roll-over.
TEST(ServiceLog, HostAndLibraryWritersShareTheFileWithoutInterleaving) {
  NamedWriter host_writer{
      "HostLogInfo",
      [](TServiceLog* l, std::string_view t, Env& e) { host::HostLogInfo(*l, std::string(t), e); },
      true};
  WriteConcurrentlyAcrossMidnight({host_writer, kWriters[2], host_writer, kWriters[0]}, true);
}

}  // namespace
}  // namespace sptavrel
