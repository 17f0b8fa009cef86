// sptavrel-e2e: end-to-end throughput of smshost and the channel library against the gateway
// simulator and a private PostgreSQL server, beside a plain loop of the same calls.
//
//   sptavrel-e2e [--messages N] [--workers 1,4,16] [--pipes 1,4] [--timeout S] [--work DIR]
//                [--keep] [--only pipeline|baseline] [--baseline-pause-ms MS]
//
// Every pipe count is run with every worker count that it divides (workers in all, the same
// number on each pipe). Exit 0 when every run drained and passed its checks.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/e2e/baseline_loop.h"
#include "bench/e2e/e2e_run.h"
#include "bench/e2e/private_server.h"
#include "platform/text/text.h"

namespace sptavrel::e2e {
namespace {

constexpr double kTargetRatio = 0.8;
constexpr double kTargetPeakMiB = 64;

struct Options {
  int64_t Messages = 20000;
  std::vector<int32_t> Workers{1, 4, 16};
  std::vector<int32_t> Pipes{1, 4};
  int32_t TimeoutSeconds = 300;
  std::string Work;
  bool Keep = false;
  bool Pipeline = true;
  bool Baseline = true;
  int32_t BaselinePauseMs = 0;
};

[[noreturn]] void Usage(const std::string& problem) {
  std::fprintf(stderr,
               "sptavrel-e2e: %s\nusage: sptavrel-e2e [--messages N] [--workers 1,4,16] "
               "[--pipes 1,4] [--timeout S] [--work DIR] [--keep] [--only pipeline|baseline] "
               "[--baseline-pause-ms MS]\n",
               problem.c_str());
  std::exit(2);
}

int64_t Number(const std::string& name, const std::string& value) {
  auto n = text::ParseInt64(value);
  if (!n || *n <= 0) Usage(name + " wants a positive whole number, not \"" + value + "\"");
  return *n;
}

std::vector<int32_t> NumberList(const std::string& name, const std::string& value) {
  std::vector<int32_t> out;
  size_t at = 0;
  while (at <= value.size()) {
    size_t comma = value.find(',', at);
    if (comma == std::string::npos) comma = value.size();
    out.push_back(static_cast<int32_t>(Number(name, value.substr(at, comma - at))));
    at = comma + 1;
  }
  return out;
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(arg + " wants a value");
      return argv[++i];
    };
    if (arg == "--messages") {
      o.Messages = Number(arg, value());
    } else if (arg == "--workers") {
      o.Workers = NumberList(arg, value());
    } else if (arg == "--pipes") {
      o.Pipes = NumberList(arg, value());
    } else if (arg == "--timeout") {
      o.TimeoutSeconds = static_cast<int32_t>(Number(arg, value()));
    } else if (arg == "--work") {
      o.Work = value();
    } else if (arg == "--baseline-pause-ms") {
      o.BaselinePauseMs = static_cast<int32_t>(Number(arg, value()));
    } else if (arg == "--keep") {
      o.Keep = true;
    } else if (arg == "--only") {
      const std::string only = value();
      if (only != "pipeline" && only != "baseline") Usage("--only pipeline or --only baseline");
      o.Pipeline = only == "pipeline";
      o.Baseline = only == "baseline";
    } else {
      Usage("unknown argument " + arg);
    }
  }
  return o;
}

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
  }
  return RunBaselineLoop(plan);
}

struct Row {
  int32_t Pipes = 0, Workers = 0;
  std::optional<Figures> Pipeline, Baseline;
};

double MiB(long kib) { return kib / 1024.0; }

void PrintFigures(const char* name, const Figures& f) {
  std::printf("%-9s %9.1f %9.1f %9.1f %8.2f %8.2f %10.3f %9.1f %s\n", name, f.MessagesPerSecond(),
              f.SegmentsPerSecond(), f.OverallMessagesPerSecond(), f.SendSeconds, f.DrainSeconds,
              f.CpuPer1000(), MiB(f.PeakRssKiB),
              f.Problem.empty() ? "" : ("FAILED:" + f.Problem).c_str());
}

void PrintRow(const Row& r, int64_t messages) {
  std::printf("\n== %d pipe%s, %d worker%s in all, %lld messages\n", r.Pipes,
              r.Pipes == 1 ? "" : "s", r.Workers, r.Workers == 1 ? "" : "s",
              static_cast<long long>(messages));
  std::printf("%-9s %9s %9s %9s %8s %8s %10s %9s\n", "", "msg/s", "seg/s", "all msg/s", "send s",
              "drain s", "CPU s/1000", "peak MiB");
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
      "\n| pipes | workers | pipeline msg/s | baseline msg/s | ratio | pipeline seg/s | "
      "CPU s/1000 msg (pipeline, baseline) | peak MiB (pipeline, baseline) |\n"
      "|---|---|---|---|---|---|---|---|\n");
  for (const Row& r : rows) {
    Figures p = r.Pipeline.value_or(Figures{}), b = r.Baseline.value_or(Figures{});
    double ratio = b.MessagesPerSecond() > 0 ? p.MessagesPerSecond() / b.MessagesPerSecond() : 0;
    std::printf("| %d | %d | %.0f | %.0f | %.2f | %.0f | %.2f, %.2f | %.1f, %.1f |\n", r.Pipes,
                r.Workers, p.MessagesPerSecond(), b.MessagesPerSecond(), ratio,
                p.SegmentsPerSecond(), p.CpuPer1000(), b.CpuPer1000(), MiB(p.PeakRssKiB),
                MiB(b.PeakRssKiB));
  }
}

Row RunConfiguration(const Options& o, const std::string& work, int32_t pipes, int32_t workers) {
  Row r{pipes, workers, {}, {}};
  const std::string name = work + "/p" + std::to_string(pipes) + "w" + std::to_string(workers);
  RunConfig c{pipes, workers, o.Messages, o.TimeoutSeconds, name + "-pipeline", o.BaselinePauseMs};
  if (o.Pipeline) r.Pipeline = RunPipeline(c);
  c.WorkDir = name + "-baseline";
  if (o.Baseline) r.Baseline = RunBaseline(c);
  return r;
}

bool Failed(const std::optional<Figures>& f) { return f && !f->Problem.empty(); }

int Main(const Options& o) {
  std::string work = o.Work;
  if (work.empty()) {
    char pattern[] = "/tmp/sptavrel-e2e.XXXXXX";
    if (mkdtemp(pattern) == nullptr) Usage("cannot make a work folder under /tmp");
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
      "  peak MiB: its maximum resident set\n",
      work.c_str());
  InstallInterruptHandler();
  bool failed = false;
  std::vector<Row> rows;
  try {
    PrivateServer server(work + "/pg");
    for (int32_t pipes : o.Pipes) {
      for (int32_t workers : o.Workers) {
        if (workers < pipes || workers % pipes != 0) continue;
        Row r = RunConfiguration(o, work, pipes, workers);
        failed = failed || Failed(r.Pipeline) || Failed(r.Baseline);
        PrintRow(r, o.Messages);
        rows.push_back(r);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sptavrel-e2e: %s\n", e.what());
    failed = true;
  }
  PrintSummary(rows);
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
