// The detail lines a worker keeps for its archive window: they wait for the batch's write, go to
// the file with one write, stamped then, and are never overtaken by another line of their thread.
#include "src/common/log_batch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/host_log.h"
#include "src/common/service_log.h"
#include "tests/fixtures/log_fixture.h"

namespace sptavrel {
namespace {

using namespace std::chrono_literals;
using testing::FileNames;
using testing::ReadLines;
using testing::TempDir;
using testing::TestLog;
using testing::WriteCounter;

TimePoint Christmas() { return VirtualEnv::LocalTime(2026, 12, 25, 9, 0, 0); }

TEST(LogBatch, KeptLinesGoInOneWriteStampedWhenWritten) {
  VirtualEnv env(Christmas());
  TestLog log(env);
  WriteCounter counter(log.Log());
  LogBatch batch(log.Log(), env);
  batch.Detail("one");
  batch.Detail("two");
  batch.Detail("three\r\nforged");
  EXPECT_TRUE(counter.Writes().empty()) << "written before the batch's write";
  env.Advance(5s);
  batch.Write();
  EXPECT_EQ(counter.Writes(),
            std::vector<std::string>{"[2026-12-25 09:00:05] one\r\n[2026-12-25 09:00:05] two\r\n"
                                     "[2026-12-25 09:00:05] three\\r\\nforged\r\n"});
  batch.Write();
  EXPECT_TRUE(counter.Writes().empty()) << "written twice";
}

// A line of the same thread writes the kept lines first; a line of another thread does not, so
// the file keeps the order in which the lines were written, and its stamps never go back.
TEST(LogBatch, ALineOfTheSameThreadWritesTheKeptLinesFirst) {
  VirtualEnv env(Christmas());
  TestLog log(env);
  {
    LogBatch batch(log.Log(), env);
    batch.Detail("kept 1");
    std::thread([&] { LogInfo(log.Log(), "another thread", env); }).join();
    env.Advance(2s);
    LogError(log.Log(), "an error after it", env);
    batch.Detail("kept 2");
    LogBatch other(log.Log(), env);
    other.Detail("another batch");  // the first batch's line comes before it
    LogDetail(log.Log(), "a detail", env);
    batch.Detail("kept 3");
  }  // destroyed: what it keeps is written
  EXPECT_EQ(log.FileLines(),
            (std::vector<std::string>{
                "[2026-12-25 09:00:00] another thread", "[2026-12-25 09:00:02] kept 1",
                "[2026-12-25 09:00:02] an error after it", "[2026-12-25 09:00:02] kept 2",
                "[2026-12-25 09:00:02] another batch", "[2026-12-25 09:00:02] a detail",
                "[2026-12-25 09:00:02] kept 3"}));
}

TEST(LogBatch, AFullBatchIsWrittenAtOnce) {
  VirtualEnv env(Christmas());
  TestLog log(env);
  WriteCounter counter(log.Log());
  LogBatch batch(log.Log(), env);
  for (size_t i = 0; i < LogBatch::kMaxLines + 1; ++i) batch.Detail("line " + std::to_string(i));
  EXPECT_EQ(counter.Writes().size(), 1u);
  EXPECT_EQ(batch.Kept(), 1u);
}

// The span counts from the first kept line, not the last: lines kept one after another are still
// written once the first of them has waited the span.
TEST(LogBatch, KeptLinesAreWrittenOnceTheFirstHasWaitedTheSpan) {
  VirtualEnv env(Christmas());
  TestLog log(env);
  WriteCounter counter(log.Log());
  LogBatch batch(log.Log(), env);
  batch.WriteIfKeptFor(100ms);  // nothing kept: nothing to write
  batch.Detail("first");
  env.Advance(60ms);
  batch.Detail("second");
  batch.WriteIfKeptFor(100ms);
  EXPECT_TRUE(counter.Writes().empty()) << "written before the first line waited the span";
  env.Advance(40ms);
  batch.WriteIfKeptFor(100ms);
  EXPECT_EQ(counter.Writes().size(), 1u);
  EXPECT_EQ(batch.Kept(), 0u);
  batch.Detail("third");  // its own wait begins now
  env.Advance(99ms);
  batch.WriteIfKeptFor(100ms);
  EXPECT_TRUE(counter.Writes().empty());
}

// With a line limit, the roll falls between the lines of a batch as between lines written one by
// one: the first file ends with the line that reaches the limit.
TEST(LogBatch, TheLineLimitFallsBetweenTheLinesOfABatch) {
  TempDir dir;
  VirtualEnv env(Christmas());
  TServiceLog log;
  host::OpenHostLog(log, {dir.Path(), /*daily=*/false, /*fixed=*/true, /*max_lines=*/2}, env);
  LogDetail(&log, "before", env);
  {
    LogBatch batch(&log, env);
    batch.Detail("line 1");
    batch.Detail("line 2");
  }
  host::CloseHostLog(log);
  std::vector<std::vector<std::string>> files;
  for (const std::string& name : FileNames(dir.Path())) {
    files.emplace_back();
    for (const std::string& line : ReadLines(dir.Path() + "/" + name))
      files.back().push_back(testing::MessageOf(line));
  }
  // SmsService.log sorts before SmsService_<moment>.log.
  EXPECT_EQ(files, (std::vector<std::vector<std::string>>{{"line 2"}, {"before", "line 1"}}));
}

}  // namespace
}  // namespace sptavrel
