// Throughput of preparing message texts: how many messages one send worker can cut per second,
// and how many numbers it can sort by carrier.
#include <benchmark/benchmark.h>

#include <string>

#include "src/content/content.h"

namespace sptavrel {
namespace {

// A Chinese text of `count` characters with a full-width comma every 23 and a full stop every 41,
// so that cuts move back to break characters as they do in real notices.
std::string ChineseText(size_t count) {
  static constexpr const char* kChars[] = {"尊", "敬", "的", "客", "户", "您", "好", "本",
                                           "月", "账", "单", "已", "出", "请", "查", "收"};
  std::string out;
  for (size_t i = 1; i <= count; ++i) {
    out += i % 41 == 0 ? "。" : i % 23 == 0 ? "，" : kChars[i % 16];
  }
  return out;
}

TContentSettings BenchSettings() {
  TContentSettings settings;
  settings.SegmentLength = 70;
  settings.Numbering = true;
  settings.NumberingPattern = u"(m/n)";
  settings.MobilePrefixes =
      "134,135,136,137,138,139,147,150,151,152,157,158,159,178,182,183,184,"
      "187,188,198,1703,1705,1706";
  settings.UnicomPrefixes = "130,131,132,145,155,156,166,175,176,185,186,1704,1707,1708,1709";
  settings.TelecomPrefixes = "133,149,153,173,177,180,181,189,191,199,1700,1701,1702";
  settings.Adverts = {{u"回复TD退订", ""}};
  return settings;
}

void BM_SplitContent(benchmark::State& state) {
  const TContentSettings settings = BenchSettings();
  const std::string text = ChineseText(static_cast<size_t>(state.range(0)));
  VirtualEnv env(VirtualEnv::LocalTime(2026, 12, 22));
  TSMSInfo info;
  for (auto _ : state) {
    info.Clear();
    info.AddAdvert = true;
    benchmark::DoNotOptimize(SplitContent(settings, text, info, env));
  }
  info.AddAdvert = true;
  state.counters["segments"] = static_cast<double>(SplitContent(settings, text, info, env).size());
  state.counters["messages/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SplitContent)->Arg(70)->Arg(500)->Arg(5000);

void BM_GetMobileType(benchmark::State& state) {
  const TContentSettings settings = BenchSettings();
  const std::string numbers[] = {"13812345678", "18612345678", "18912345678", "19912345678"};
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(GetMobileType(settings, numbers[i++ & 3]));
  state.counters["numbers/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GetMobileType);

}  // namespace
}  // namespace sptavrel

BENCHMARK_MAIN();
