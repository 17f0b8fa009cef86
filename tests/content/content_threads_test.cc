// Send workers prepare messages on their own threads with one shared settings object and no lock.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/text/text.h"
#include "src/content/content.h"
#include "tests/content/content_test_util.h"

namespace sptavrel {
namespace {

using testing::FixedDay;
using testing::Han;
using testing::kToday;
using testing::WantingAdvert;

// Gathers the results of one prepared message so that a single comparison covers them.
struct Outcome {
  std::vector<std::string> segments;
  std::string long_text;
  int32_t pieces = 0;
  uint8_t carrier = 0;
  std::string advert;

  // The defaulted comparison covers each member, so a field added later is compared without
  // further code.
  bool operator==(const Outcome&) const = default;
};

const std::vector<std::string>& Inputs() {
  static const std::vector<std::string> inputs = {
      Han(10), Han(69) + "，" + Han(80), Han(300) + "。😀", "Hello, world!", "", Han(133)};
  return inputs;
}

// Runs one message through both the segmented and the long path. The info record is local to the
// call; workers share just the settings, the environment and the inputs.
Outcome Prepare(const TContentSettings& settings, const std::string& content, Env& env) {
  Outcome out;
  TSMSInfo info = WantingAdvert();
  out.segments = SplitContent(settings, content, info, env);
  out.advert = info.AdvertText;
  // Clearing drops the advert of the first path, so the text appended to out.advert below comes
  // from the second path alone.
  info.Clear();
  info.AddAdvert = true;
  out.long_text = AppendLongAdvert(settings, text::Utf8ToUtf16(content), info, 8, env);
  out.pieces = LongSmsCount(settings, out.long_text);
  out.carrier = GetMobileType(settings, content.empty() ? "13812345678" : "18912345678");
  out.advert += info.AdvertText;
  return out;
}

TEST(ContentThreads, WorkersShareOneSettingsObjectWithoutInterference) {
  TContentSettings settings;
  settings.SegmentLength = 70;
  settings.Numbering = true;
  settings.NumberingPattern = u"(m/n)";
  settings.MobilePrefixes = "134,135,138";
  settings.TelecomPrefixes = "189";
  // The expired advert comes first, so each choice has to consult the date before it reaches the
  // second one.
  settings.Adverts = {{u"过期", "2000-01-01"}, {u"回复TD退订", kToday}};
  VirtualEnv env(FixedDay());

  std::vector<Outcome> expected;
  // The expected results are computed on one thread before any worker starts.
  for (const std::string& input : Inputs()) expected.push_back(Prepare(settings, input, env));

  constexpr int kWorkers = 8;
  // Each worker writes to its own slot, so the counters need no lock and are read after the joins.
  std::vector<int> mismatches(kWorkers, 0);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int round = 0; round < 200; ++round) {
        // Adding the worker's number makes neighbouring workers start on different inputs, so a
        // mix-up between threads would show as a wrong result.
        const size_t i = (round + w) % Inputs().size();
        if (!(Prepare(settings, Inputs()[i], env) == expected[i])) ++mismatches[w];
      }
    });
  }
  for (std::thread& t : workers) t.join();
  EXPECT_EQ(mismatches, std::vector<int>(kWorkers, 0));
}

}  // namespace
}  // namespace sptavrel
