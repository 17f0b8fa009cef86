/*
 * Turns the argument vector into an Options value, starting from the defaults in the struct and
 * overwriting one field or pair per recognised argument. Text values pass through small converters
 * that either return a usable value or end the process through Usage, so the caller never sees a
 * half-parsed result. Core defaults are filled in last, once every argument has been read.
 */
#include "bench/e2e/e2e_options.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "bench/e2e/cpu_set.h"
#include "platform/text/text.h"

namespace sptavrel::e2e {
namespace {

// Being noreturn is what lets the converters dereference their optional, or end without a return,
// right after calling it.
[[noreturn]] void Usage(const std::string& problem) {
  std::fprintf(stderr,
               "sptavrel-e2e: %s\nusage: sptavrel-e2e [--messages N] [--workers 1,4,16] "
               "[--pipes 1,4] [--timeout S] [--work DIR] [--keep] [--only pipeline|baseline] "
               "[--baseline-pause-ms MS] [--no-durability] [--cpus LIST] [--sim-cpus LIST] "
               "[--archived N] [--other-queued N] [--seeded-too] [--pgbench-seconds S] "
               "[--fetch N[,N...]] [--rounds N] [--status-idle S]\n",
               problem.c_str());
  std::exit(2);
}

std::vector<int32_t> NumberList(const std::string& name, const std::string& value) {
  std::vector<int32_t> out;
  size_t at = 0;
  // The bound includes value.size(), so an empty last piece still reaches Number instead of being
  // dropped. For "1,4" the pieces start at 0 and 2, then at becomes 4, past the size of 3, and the
  // loop ends.
  while (at <= value.size()) {
    size_t comma = value.find(',', at);
    if (comma == std::string::npos) comma = value.size();
    out.push_back(static_cast<int32_t>(Number(name, value.substr(at, comma - at))));
    at = comma + 1;
  }
  return out;
}

std::vector<int> Cores(const std::string& name, const std::string& value) {
  try {
    return ParseCpuList(value);
  } catch (const std::invalid_argument& e) {
    Usage(name + ": " + e.what());
  }
}

// Unlike Number it accepts 0, which for the options read through it means no rows or no run.
int64_t Count(const std::string& name, const std::string& value) {
  auto n = text::ParseInt64(value);
  if (!n || *n < 0) Usage(name + " wants a whole number, not \"" + value + "\"");
  return *n;
}

// Two cores for the program and the server, the rest for the simulator, so that the gateway's
// cost is not the program's.
void DefaultCores(Options& o) {
  const std::vector<int> allowed = AllowedCpus();
  // An explicit --cpus also leaves SimCpus as given, possibly empty. With fewer than three cores
  // nothing is split.
  if (!o.Cpus.empty() || allowed.size() < 3) return;
  // With cores 0 to 7 allowed, Cpus becomes 6,7 and SimCpus 0 to 5, unless --sim-cpus already
  // named some.
  o.Cpus.assign(allowed.end() - 2, allowed.end());
  if (o.SimCpus.empty()) o.SimCpus.assign(allowed.begin(), allowed.end() - 2);
}

}  // namespace

int64_t Number(const std::string& name, const std::string& value) {
  auto n = text::ParseInt64(value);
  if (!n || *n <= 0) Usage(name + " wants a positive whole number, not \"" + value + "\"");
  return *n;
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Advances the loop's own i, so the next pass starts after the value; call it once per option.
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
    } else if (arg == "--no-durability") {
      o.Durable = false;
    } else if (arg == "--cpus") {
      o.Cpus = Cores(arg, value());
    } else if (arg == "--sim-cpus") {
      o.SimCpus = Cores(arg, value());
    } else if (arg == "--archived") {
      o.Archived = Count(arg, value());
    } else if (arg == "--other-queued") {
      o.OtherQueued = Count(arg, value());
    } else if (arg == "--fetch") {
      o.Fetches = NumberList(arg, value());
    } else if (arg == "--rounds") {
      o.Rounds = static_cast<int32_t>(Number(arg, value()));
    } else if (arg == "--seeded-too") {
      o.SeededToo = true;
    } else if (arg == "--status-idle") {
      o.StatusIdleSeconds = static_cast<int32_t>(Count(arg, value()));
    } else if (arg == "--pgbench-seconds") {
      o.PgbenchSeconds = static_cast<int32_t>(Count(arg, value()));
    } else if (arg == "--only") {
      const std::string only = value();
      if (only != "pipeline" && only != "baseline") Usage("--only pipeline or --only baseline");
      o.Pipeline = only == "pipeline";
      o.Baseline = only == "baseline";
    } else {
      Usage("unknown argument " + arg);
    }
  }
  // Must follow the loop, since --cpus or --sim-cpus may stand anywhere on the command line.
  DefaultCores(o);
  return o;
}

}  // namespace sptavrel::e2e
