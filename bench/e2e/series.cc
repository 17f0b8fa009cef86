/*
 * Condenses the repeated runs of a series into one line per configuration and checks the lines
 * against fixed targets. Summarise groups the runs by Key and turns the values of each group into
 * minimum, median and maximum with Spread. PrintSeries prints these lines as a table, then judges
 * the medians and the peak memory of one configuration. Its result tells the caller whether a
 * target was missed.
 */
#include "bench/e2e/series.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>

namespace sptavrel::e2e {
namespace {

constexpr double kTargetSegments2000 = 10000;
// A multiple of the pgbench rate measured in the same round: 1.2 asks for a fifth more segments
// per second than single-row commits.
constexpr double kTargetShare2000 = 1.2;
constexpr double kTargetSegments500 = 8000;
constexpr double kTargetSeededShare = 0.9;
constexpr double kTargetPeakMiB = 64;

using Key = std::tuple<int32_t, int32_t, int32_t, bool>;  // pipes, workers, fetch, seeded

// The round is left out of the key, which is what brings the rounds of a configuration together in
// one line.
Key KeyOf(const SeriesRun& r) { return {r.Pipes, r.Workers, r.FetchMaxCnt, r.Seeded}; }

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

bool IsOnePipeOfFour(const SeriesLine& l) { return l.Pipes == 1 && l.Workers == 4; }

}  // namespace

// Takes the values by copy because it sorts them. An even count has no middle value, so the two
// around it are averaged: 4, 1, 3, 2 gives 1, 2.5 and 4.
Spread Spread::Of(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {values.front(), median, values.back()};
}

// The format must hold exactly one conversion for a double. With "%.1f" the values 1, 2.5 and 4
// become "1.0 / 2.5 / 4.0".
std::string Spread::Text(const char* format) const {
  char min[32], median[32], max[32];
  std::snprintf(min, sizeof min, format, Min);
  std::snprintf(median, sizeof median, format, Median);
  std::snprintf(max, sizeof max, format, Max);
  return std::string(min) + " / " + median + " / " + max;
}

std::vector<SeriesLine> Summarise(const std::vector<SeriesRun>& runs) {
  // The map sorts by key, so this list keeps the order in which configurations first appeared, and
  // the table follows it.
  std::vector<Key> order;
  std::map<Key, std::vector<const SeriesRun*>> by_key;
  // The empty run of each round and configuration, for the seeded runs' share.
  std::map<std::tuple<int32_t, int32_t, int32_t, int32_t>, double> empty_rate;
  // This pass must finish before the shares are worked out, since a seeded run may stand before
  // the empty run of its round.
  for (const SeriesRun& r : runs) {
    // A run without a pipeline result, or with a problem noted, is left out altogether and does
    // not count in Rounds.
    if (!r.Pipeline || !r.Pipeline->Problem.empty()) continue;
    if (by_key.find(KeyOf(r)) == by_key.end()) order.push_back(KeyOf(r));
    by_key[KeyOf(r)].push_back(&r);
    if (!r.Seeded)
      empty_rate[{r.Round, r.Pipes, r.Workers, r.FetchMaxCnt}] = r.Pipeline->SegmentsPerSecond();
  }
  std::vector<SeriesLine> lines;
  for (const Key& key : order) {
    SeriesLine line;
    std::tie(line.Pipes, line.Workers, line.FetchMaxCnt, line.Seeded) = key;
    std::vector<double> segments, share, seeded, smshost, server;
    for (const SeriesRun* r : by_key[key]) {
      const Figures& f = *r->Pipeline;
      segments.push_back(f.SegmentsPerSecond());
      // Runs without a pgbench rate add no share, so this spread can rest on fewer values than
      // Rounds says.
      if (r->PgbenchTps > 0) share.push_back(f.SegmentsPerSecond() / r->PgbenchTps);
      // Each seeded run is compared with the empty run of its own round, so a machine that is
      // slower in one round affects both sides. 9200 against 10000 gives 0.92.
      auto empty = empty_rate.find({r->Round, r->Pipes, r->Workers, r->FetchMaxCnt});
      if (r->Seeded && empty != empty_rate.end() && empty->second > 0)
        seeded.push_back(f.SegmentsPerSecond() / empty->second);
      smshost.push_back(Figures::Per1000(f.CpuSeconds, f.Segments));
      server.push_back(Figures::Per1000(f.ServerCpuSeconds, f.Segments));
      // Peak memory keeps the worst run instead of a spread, converted from KiB to MiB.
      line.PeakMiB = std::max(line.PeakMiB, f.PeakRssKiB / 1024.0);
    }
    line.Rounds = static_cast<int32_t>(segments.size());
    line.Segments = Spread::Of(segments);
    line.PgbenchShare = Spread::Of(share);
    line.SeededShare = Spread::Of(seeded);
    line.SmshostCpu = Spread::Of(smshost);
    line.ServerCpu = Spread::Of(server);
    lines.push_back(line);
  }
  return lines;
}

// Returns false only when a judged target was missed. Without lines there is nothing to miss, and
// the result is true.
bool PrintSeries(const std::vector<SeriesLine>& lines, bool durable) {
  if (lines.empty()) return true;
  std::printf(
      "\n== the series: min / median / max over the rounds\n"
      "| pipes | workers | FetchMaxCnt | database | rounds | seg/s | share of the round's "
      "pgbench | share of the round's empty run | CPU s/1000 seg smshost | server | peak MiB "
      "|\n|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const SeriesLine& l : lines)
    std::printf("| %d | %d | %d | %s | %d | %s | %s | %s | %s | %s | %.1f |\n", l.Pipes, l.Workers,
                l.FetchMaxCnt, l.Seeded ? "seeded" : "empty", l.Rounds,
                l.Segments.Text("%.0f").c_str(), l.PgbenchShare.Text("%.2f").c_str(),
                l.Seeded ? l.SeededShare.Text("%.2f").c_str() : "-",
                l.SmshostCpu.Text("%.3f").c_str(), l.ServerCpu.Text("%.3f").c_str(), l.PeakMiB);
  bool met = true;
  for (const SeriesLine& l : lines) {
    // Lines of other shapes, and all lines of a server that is not durable, appear in the table
    // only and cannot change the result.
    if (!IsOnePipeOfFour(l) || !durable) continue;
    // An absolute rate target exists for fetch sizes 2000 and 500 alone, and only 2000 is also
    // held against pgbench.
    if (!l.Seeded && (l.FetchMaxCnt == 2000 || l.FetchMaxCnt == 500)) {
      const double target = l.FetchMaxCnt == 2000 ? kTargetSegments2000 : kTargetSegments500;
      const bool fast = l.Segments.Median >= target;
      // met is only ever combined with &&, so one miss stays in the result whatever later lines
      // show.
      met = met && fast;
      std::printf("1 pipe x 4 workers, FetchMaxCnt %d: median %.0f segments/s (target %.0f: %s)",
                  l.FetchMaxCnt, l.Segments.Median, target, Verdict(fast));
      if (l.FetchMaxCnt == 2000) {
        const bool share = l.PgbenchShare.Median >= kTargetShare2000;
        met = met && share;
        std::printf("; median %.2f of its round's pgbench (target %.2f: %s)", l.PgbenchShare.Median,
                    kTargetShare2000, Verdict(share));
      }
      std::printf("\n");
    }
    // Seeded lines are judged at every fetch size, by their share of the empty rate and not by an
    // absolute one.
    if (l.Seeded) {
      const bool flat = l.SeededShare.Median >= kTargetSeededShare;
      met = met && flat;
      std::printf(
          "1 pipe x 4 workers, FetchMaxCnt %d, seeded: median %.2f of the empty rate "
          "(target %.2f: %s)\n",
          l.FetchMaxCnt, l.SeededShare.Median, kTargetSeededShare, Verdict(flat));
    }
    // Applies to empty and seeded lines alike. The limit itself is already a miss: exactly 64 MiB
    // fails, and only a miss is printed.
    const bool small = l.PeakMiB < kTargetPeakMiB;
    met = met && small;
    if (!small)
      std::printf("peak memory %.1f MiB (target under %.0f MiB: MISSED)\n", l.PeakMiB,
                  kTargetPeakMiB);
  }
  return met;
}

}  // namespace sptavrel::e2e
