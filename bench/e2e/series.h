// The interleaved series of sptavrel-e2e: rounds of pgbench and then every configuration on the
// same server and cores, so that each run is held against the one-INSERT rate of its own round
// (the disk and the other jobs on the machine change from minute to minute), summed up as the
// minimum, median and maximum over the rounds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bench/e2e/e2e_run.h"

namespace sptavrel::e2e {

// One run of a series.
struct SeriesRun {
  int32_t Round = 1;
  double PgbenchTps = 0;  // of the run's round; 0: not measured
  int32_t Pipes = 1, Workers = 1, FetchMaxCnt = 500;
  bool Seeded = false;  // on a database holding another pipe's archive and queue
  std::optional<Figures> Pipeline, Baseline;
};

// Minimum, median and maximum of some values (the median of an even count is the mean of the
// two middle ones); all 0 for none.
struct Spread {
  double Min = 0, Median = 0, Max = 0;
  static Spread Of(std::vector<double> values);
  std::string Text(const char* format) const;  // "min / median / max", each with `format`
};

// The runs of one configuration over the rounds.
struct SeriesLine {
  int32_t Pipes = 1, Workers = 1, FetchMaxCnt = 500;
  bool Seeded = false;
  Spread Segments;               // pipeline segments per second
  Spread PgbenchShare;           // of its round's pgbench rate
  Spread SeededShare;            // a seeded configuration: of the empty run of its round
  Spread SmshostCpu, ServerCpu;  // CPU seconds per 1,000 segments
  double PeakMiB = 0;            // the highest of the rounds
  int32_t Rounds = 0;
};

// The configurations of `runs` (pipelines only), in the order they first appear.
std::vector<SeriesLine> Summarise(const std::vector<SeriesRun>& runs);

// The targets of one pipe of four workers, durable: 10,000 segments/s with FetchMaxCnt 2000 and
// 1.2 of pgbench, 8,000 with 500, a seeded database at 0.9 of the empty one; peak memory under
// 64 MiB. Prints the summary table and one line per target; false when one was missed.
bool PrintSeries(const std::vector<SeriesLine>& lines, bool durable);

}  // namespace sptavrel::e2e
