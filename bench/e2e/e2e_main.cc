// sptavrel-e2e: end-to-end throughput of smshost and the channel library against the gateway
// simulator and a private PostgreSQL server, beside a plain loop of the same calls.
//
//   sptavrel-e2e [--messages N] [--workers 1,4,16] [--pipes 1,4] [--timeout S] [--work DIR]
//                [--keep] [--only pipeline|baseline] [--baseline-pause-ms MS] [--no-durability]
//                [--cpus LIST] [--sim-cpus LIST] [--archived N] [--other-queued N]
//                [--seeded-too] [--pgbench-seconds S] [--fetch N[,N...]] [--rounds N]
//                [--status-idle S]
//
// The server has PostgreSQL's default durability unless --no-durability; smshost (or the plain
// loop) and the server run on two cores, the simulator on the others (--cpus, --sim-cpus).
// --status-idle S adds a run of about 5,000 segments whose statuses the gateway keeps back,
// measured for S seconds once they are all sent: GetStatus calls per segment and cores busy.
//
// Every pipe count is run with every worker count that it divides (workers in all, the same
// number on each pipe) and every FetchMaxCnt of --fetch. --rounds N runs pgbench and then every
// configuration N times, interleaved (series.h); --seeded-too runs each pipeline configuration
// of a round once on an empty database and once on one seeded with --archived and
// --other-queued rows. Exit 0 when every run drained and passed its checks.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/e2e/baseline_loop.h"
#include "bench/e2e/cpu_set.h"
#include "bench/e2e/e2e_options.h"
#include "bench/e2e/e2e_run.h"
#include "bench/e2e/pgbench_run.h"
#include "bench/e2e/private_server.h"
#include "bench/e2e/series.h"
#include "bench/e2e/status_idle.h"
#include "platform/text/text.h"
#include "tests/fixtures/pg_fixture.h"

namespace sptavrel::e2e {
namespace {

constexpr double kTargetRatio = 0.8;
constexpr double kTargetPeakMiB = 64;
constexpr double kTargetSegments = 4600;  // 1 pipe x 4 workers, durable: ahead of Kannel with a row
constexpr double kTargetPgbenchShare = 0.6;
constexpr int64_t kIdleMessages = 4545;   // about 5,000 segments in the bench's mix
constexpr double kTargetIdlePolls = 2;    // GetStatus calls per waiting segment
constexpr double kTargetIdleCores = 0.1;  // smshost and the server together

// The child side of RunBaseline: sptavrel-e2e baseline --conninfo C --url U --pipes P --workers W
int BaselineMain(int argc, char** argv) {
  BaselinePlan plan;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string arg = argv[i], value = argv[i + 1];
    if (arg == "--conninfo") plan.ConnInfo = value;
    if (arg == "--url") plan.GatewayUrl = value;
    if (arg == "--pipes") plan.Pipes = static_cast<int32_t>(Number(arg, value));
    if (arg == "--workers") plan.Workers = static_cast<int32_t>(Number(arg, value));
    if (arg == "--batch-pause-ms") plan.BatchPauseMs = static_cast<int32_t>(std::stol(value));
    if (arg == "--fetch") plan.FetchMaxCnt = static_cast<int32_t>(Number(arg, value));
  }
  return RunBaselineLoop(plan);
}

using Row = SeriesRun;

double MiB(long kib) { return kib / 1024.0; }

// "program, server, simulator" CPU seconds per 1,000 segments.
std::string SegmentCpu(const Figures& f) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f, %.2f, %.2f", Figures::Per1000(f.CpuSeconds, f.Segments),
                Figures::Per1000(f.ServerCpuSeconds, f.Segments),
                Figures::Per1000(f.SimCpuSeconds, f.Segments));
  return text;
}

void PrintFigures(const char* name, const Figures& f) {
  std::printf("%-9s %9.1f %9.1f %9.1f %8.2f %8.2f %10.3f %9.1f %18s %s\n", name,
              f.MessagesPerSecond(), f.SegmentsPerSecond(), f.OverallMessagesPerSecond(),
              f.SendSeconds, f.DrainSeconds, f.CpuPer1000(), MiB(f.PeakRssKiB),
              SegmentCpu(f).c_str(), f.Problem.empty() ? "" : ("FAILED:" + f.Problem).c_str());
}

void PrintRow(const Row& r, int64_t messages) {
  std::printf("\n== round %d: %d pipe%s, %d worker%s in all, FetchMaxCnt %d, %s, %lld messages\n",
              r.Round, r.Pipes, r.Pipes == 1 ? "" : "s", r.Workers, r.Workers == 1 ? "" : "s",
              r.FetchMaxCnt, r.Seeded ? "seeded database" : "empty database",
              static_cast<long long>(messages));
  std::printf("%-9s %9s %9s %9s %8s %8s %10s %9s %18s\n", "", "msg/s", "seg/s", "all msg/s",
              "send s", "drain s", "CPU s/1000", "peak MiB", "CPU/1000 seg p,s,g");
  if (r.Pipeline) PrintFigures("pipeline", *r.Pipeline);
  if (r.Baseline) PrintFigures("baseline", *r.Baseline);
  if (r.Pipeline && r.Baseline && r.Baseline->MessagesPerSecond() > 0) {
    double ratio = r.Pipeline->MessagesPerSecond() / r.Baseline->MessagesPerSecond();
    std::printf("ratio pipeline/baseline, messages per second: %.2f (target %.2f: %s)\n", ratio,
                kTargetRatio, ratio >= kTargetRatio ? "met" : "MISSED");
  }
  if (r.Pipeline && r.Workers == 16) {
    double peak = MiB(r.Pipeline->PeakRssKiB);
    std::printf("smshost peak memory with 16 workers: %.1f MiB (target under %.0f MiB: %s)\n", peak,
                kTargetPeakMiB, peak < kTargetPeakMiB ? "met" : "MISSED");
  }
  std::fflush(stdout);
}

void PrintSummary(const std::vector<Row>& rows) {
  std::printf(
      "\n| round | pipes | workers | FetchMaxCnt | database | pipeline msg/s | baseline msg/s | "
      "ratio | pipeline seg/s | share of pgbench | CPU s/1000 seg: smshost, server, simulator | "
      "peak MiB (pipeline, baseline) |\n|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const Row& r : rows) {
    Figures p = r.Pipeline.value_or(Figures{}), b = r.Baseline.value_or(Figures{});
    double ratio = b.MessagesPerSecond() > 0 ? p.MessagesPerSecond() / b.MessagesPerSecond() : 0;
    double share = r.PgbenchTps > 0 ? p.SegmentsPerSecond() / r.PgbenchTps : 0;
    std::printf("| %d | %d | %d | %d | %s | %.0f | %.0f | %.2f | %.0f | %.2f | %s | %.1f, %.1f |\n",
                r.Round, r.Pipes, r.Workers, r.FetchMaxCnt, r.Seeded ? "seeded" : "empty",
                p.MessagesPerSecond(), b.MessagesPerSecond(), ratio, p.SegmentsPerSecond(), share,
                SegmentCpu(p).c_str(), MiB(p.PeakRssKiB), MiB(b.PeakRssKiB));
  }
}

// The durable target of one pipe with four workers in a single run, against the pgbench rate of
// the same round: the floor every run must clear (the series' own targets are in series.h).
void PrintTargets(const std::vector<Row>& rows, const Options& o) {
  for (const Row& r : rows) {
    if (r.Pipes != 1 || r.Workers != 4 || !r.Pipeline || !o.Durable || r.Seeded) continue;
    const double seg = r.Pipeline->SegmentsPerSecond();
    // The rows per fetch are named: with few, the cost of a fetch, not of a segment, is what
    // the figure shows.
    std::printf(
        "round %d, 1 pipe x 4 workers, FetchMaxCnt %d, durable: %.0f segments/s "
        "(floor %.0f: %s)",
        r.Round, r.FetchMaxCnt, seg, kTargetSegments, seg >= kTargetSegments ? "met" : "MISSED");
    if (r.PgbenchTps > 0)
      std::printf("; %.2f of pgbench's %.0f (floor %.2f: %s)", seg / r.PgbenchTps, r.PgbenchTps,
                  kTargetPgbenchShare,
                  seg / r.PgbenchTps >= kTargetPgbenchShare ? "met" : "MISSED");
    std::printf("\n");
  }
}

// One configuration of a round. A seeded run has --archived and --other-queued rows before it;
// without --seeded-too every run has them.
Row RunConfiguration(const Options& o, const std::string& work, const PrivateServer* server,
                     Row r) {
  const std::string name = work + "/p" + std::to_string(r.Pipes) + "w" + std::to_string(r.Workers) +
                           "f" + std::to_string(r.FetchMaxCnt) + (r.Seeded ? "-seeded" : "");
  const bool seed = !o.SeededToo || r.Seeded;
  RunConfig c{r.Pipes,
              r.Workers,
              o.Messages,
              o.TimeoutSeconds,
              name + "-pipeline",
              o.BaselinePauseMs,
              o.Cpus,
              o.SimCpus,
              server,
              seed ? o.Archived : 0,
              seed ? o.OtherQueued : 0,
              r.FetchMaxCnt};
  if (o.Pipeline) r.Pipeline = RunPipeline(c);
  c.WorkDir = name + "-baseline";
  if (o.Baseline && !r.Seeded) r.Baseline = RunBaseline(c);
  return r;
}

// The configurations of one round, in order: pipes, workers, fetch, the empty database first.
std::vector<Row> RoundPlan(const Options& o, int32_t round, double pgbench_tps) {
  std::vector<Row> plan;
  for (int32_t pipes : o.Pipes)
    for (int32_t workers : o.Workers) {
      if (workers < pipes || workers % pipes != 0) continue;
      for (int32_t fetch : o.Fetches)
        for (bool seeded : {false, true}) {
          if (seeded && !o.SeededToo) continue;
          Row r;
          r.Round = round;
          r.PgbenchTps = pgbench_tps;
          r.Pipes = pipes;
          r.Workers = workers;
          r.FetchMaxCnt = fetch;
          r.Seeded = seeded;
          plan.push_back(r);
        }
    }
  return plan;
}

// smshost with a queue whose statuses the gateway keeps back, then idle; false when it failed.
bool StatusIdle(const Options& o, const std::string& work, const PrivateServer* server) {
  RunConfig c;
  c.Workers = 4;
  c.Messages = kIdleMessages;
  c.TimeoutSeconds = o.TimeoutSeconds;
  c.WorkDir = work + "/status-idle";
  c.Cpus = o.Cpus;
  c.SimCpus = o.SimCpus;
  c.Server = server;
  c.FetchMaxCnt = o.Fetches.front();
  const IdleFigures f = RunStatusIdle(c, o.StatusIdleSeconds);
  std::printf("\n== idle status polling: %lld segments waiting, %.1f s\n",
              static_cast<long long>(f.Waiting), f.WindowSeconds);
  std::printf(
      "GetStatus calls per segment: %.2f in the window, %.2f from the start "
      "(target at most %.0f: %s)\n",
      f.WindowPollsPerSegment(), f.AllPollsPerSegment(), kTargetIdlePolls,
      f.AllPollsPerSegment() <= kTargetIdlePolls ? "met" : "MISSED");
  const double cores = f.HostCores + f.ServerCores;
  std::printf(
      "cores busy: smshost %.3f, server %.3f, simulator %.3f (target smshost and server "
      "under %.1f: %s)\n",
      f.HostCores, f.ServerCores, f.SimCores, kTargetIdleCores,
      cores < kTargetIdleCores ? "met" : "MISSED");
  if (!f.Problem.empty()) std::printf("FAILED:%s\n", f.Problem.c_str());
  std::fflush(stdout);
  return f.Problem.empty();
}

bool Failed(const std::optional<Figures>& f) { return f && !f->Problem.empty(); }

// pgbench with four clients on the run's server and cores; 0 when it is not run or fails.
double Pgbench(const Options& o, const std::string& work) {
  if (o.PgbenchSeconds == 0) return 0;
  testing::FreshDatabase db;
  if (!db.Available()) return 0;
  PgbenchFigures f = RunPgbench(db.ConnInfo(), 4, o.PgbenchSeconds, o.Cpus, work + "/pgbench");
  if (!f.Problem.empty()) {
    std::printf("pgbench: %s\n", f.Problem.c_str());
    return 0;
  }
  std::printf("pgbench, 4 clients, one committed INSERT per transaction: %.0f tps\n", f.Tps);
  std::fflush(stdout);
  return f.Tps;
}

int Main(const Options& o) {
  std::string work = o.Work;
  if (work.empty()) {
    char pattern[] = "/tmp/sptavrel-e2e.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      std::fprintf(stderr, "sptavrel-e2e: cannot make a work folder under /tmp\n");
      return 2;
    }
    work = pattern;
    // The server runs as postgres when the harness runs as root.
    std::filesystem::permissions(
        work, std::filesystem::perms::group_exec | std::filesystem::perms::others_exec,
        std::filesystem::perm_options::add);
  }
  std::filesystem::create_directories(work);
  std::printf(
      "sptavrel-e2e: work folder %s\n"
      "  msg/s, seg/s: over the middle 80%% of the archive (10%% to 90%% of the segments)\n"
      "  all msg/s: first archived segment to the last (send s)\n"
      "  drain s: first archived segment to the program's exit, every status collected\n"
      "  CPU s/1000: the program's user and system time per 1,000 messages\n"
      "  peak MiB: its maximum resident set\n"
      "  CPU/1000 seg p,s,g: CPU seconds per 1,000 segments of the program, the server (every\n"
      "    process of it) and the simulator\n"
      "  server %s; program and server on cores %s, simulator on %s\n",
      work.c_str(), o.Durable ? "durable (fsync, synchronous commit)" : "without fsync",
      CpuListText(o.Cpus).c_str(), CpuListText(o.SimCpus).c_str());
  InstallInterruptHandler();
  bool failed = false;
  std::vector<Row> rows;
  try {
    PrivateServer server(work + "/pg", o.Durable, o.Cpus);
    for (int32_t round = 1; round <= o.Rounds; ++round) {
      const std::string round_work = o.Rounds == 1 ? work : work + "/round" + std::to_string(round);
      const double pgbench_tps = Pgbench(o, round_work);
      for (Row r : RoundPlan(o, round, pgbench_tps)) {
        r = RunConfiguration(o, round_work, &server, r);
        failed = failed || Failed(r.Pipeline) || Failed(r.Baseline);
        PrintRow(r, o.Messages);
        rows.push_back(r);
      }
    }
    if (o.StatusIdleSeconds > 0) failed = !StatusIdle(o, work, &server) || failed;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sptavrel-e2e: %s\n", e.what());
    failed = true;
  }
  PrintSummary(rows);
  PrintTargets(rows, o);
  if (o.Rounds > 1 || o.SeededToo) PrintSeries(Summarise(rows), o.Durable);
  if (!o.Keep && !failed) std::filesystem::remove_all(work);
  return failed ? 1 : 0;
}

}  // namespace
}  // namespace sptavrel::e2e

int main(int argc, char** argv) {
  using namespace sptavrel::e2e;
  if (argc > 1 && std::string(argv[1]) == "baseline") return BaselineMain(argc, argv);
  return Main(ParseOptions(argc, argv));
}
