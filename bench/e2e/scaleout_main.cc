// sptavrel-scaleout: the scale-out benchmark. For every number of hosts and both layouts (each
// host its own pipe, or every host on one shared pipe), a new durable server, a queue of
// one-segment messages and that many smshost processes; prints one table row per run.
//
//   sptavrel-scaleout [--hosts 1,2,4,8] [--layouts own,shared] [--messages 40000] [--workers 4]
//                     [--fetch 500] [--server-cpus LIST] [--host-cpus LIST] [--work DIR]
//                     [--timeout S]
// Without --server-cpus the server runs on the last two cores this process may use and the
// hosts and the simulator on the others.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/e2e/cpu_set.h"
#include "bench/e2e/scaleout_run.h"

namespace sptavrel::e2e {
namespace {

// Hosts and Layouts span the table, one run for each pair. Plan holds what the runs share; Main
// sets its SharedPipe and Hosts anew for every run.
struct ScaleoutOptions {
  std::vector<int> Hosts{1, 2, 4, 8};
  std::vector<std::string> Layouts{"own", "shared"};
  ScaleoutPlan Plan;
  std::string Work;
};

// Exits with 2, which keeps a bad command line apart from the 1 Main returns when a run went
// wrong.
[[noreturn]] void Usage(const std::string& why) {
  std::fprintf(stderr,
               "sptavrel-scaleout: %s\nusage: sptavrel-scaleout [--hosts 1,2,4,8] "
               "[--layouts own,shared] [--messages N] [--workers N] [--fetch N] "
               "[--server-cpus LIST] [--host-cpus LIST] [--work DIR] [--timeout S]\n",
               why.c_str());
  std::exit(2);
}

int64_t Positive(const std::string& name, const std::string& value) {
  char* end = nullptr;
  const long long n = std::strtoll(value.c_str(), &end, 10);
  // strtoll stops at the first character it cannot use, so end must have reached the terminator:
  // 12x is refused, and so are 0 and negative numbers.
  if (value.empty() || *end != '\0' || n <= 0) Usage(name + " takes a positive whole number");
  return n;
}

std::vector<std::string> Items(const std::string& list) {
  std::vector<std::string> items;
  size_t from = 0;
  // The <= keeps the item after a trailing comma: "1,2," gives 1, 2 and an empty item, which the
  // checks in Parse then refuse instead of dropping it silently.
  while (from <= list.size()) {
    size_t comma = list.find(',', from);
    if (comma == std::string::npos) comma = list.size();
    items.push_back(list.substr(from, comma - from));
    from = comma + 1;
  }
  return items;
}

ScaleoutOptions Parse(int argc, char** argv) {
  ScaleoutOptions o;
  bool host_cpus = false;
  // Options come in pairs: i stands on the name and is moved on to the value inside the loop.
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) Usage(name + " needs a value");
    const std::string value = argv[++i];
    try {
      if (name == "--hosts") {
        // The defaults go first, so the list on the command line replaces them instead of adding
        // to them.
        o.Hosts.clear();
        for (const std::string& item : Items(value)) o.Hosts.push_back(Positive(name, item));
      } else if (name == "--layouts") {
        o.Layouts = Items(value);
        for (const std::string& l : o.Layouts)
          if (l != "own" && l != "shared") Usage("--layouts takes own and shared");
      } else if (name == "--messages") {
        o.Plan.Messages = Positive(name, value);
      } else if (name == "--workers") {
        o.Plan.Workers = Positive(name, value);
      } else if (name == "--fetch") {
        o.Plan.FetchMaxCnt = Positive(name, value);
      } else if (name == "--timeout") {
        o.Plan.TimeoutSeconds = Positive(name, value);
      } else if (name == "--server-cpus") {
        o.Plan.ServerCpus = ParseCpuList(value);
      } else if (name == "--host-cpus") {
        o.Plan.HostCpus = ParseCpuList(value);
        host_cpus = true;
      } else if (name == "--work") {
        o.Work = value;
      } else {
        Usage("unknown option " + name);
      }
    } catch (const std::invalid_argument& e) {
      Usage(name + ": " + e.what());
    }
  }
  const std::vector<int> allowed = AllowedCpus();
  // The server gets cores of its own only when at least four are allowed. With cores 0 to 7 it
  // takes 6 and 7, and the hosts get 0 to 5. With fewer, its list stays empty and the hosts get
  // every allowed core.
  if (o.Plan.ServerCpus.empty() && allowed.size() >= 4)
    o.Plan.ServerCpus.assign(allowed.end() - 2, allowed.end());
  // An explicit --host-cpus list is kept as given, even where it overlaps the server's cores.
  if (!host_cpus)
    for (int cpu : allowed)
      if (std::find(o.Plan.ServerCpus.begin(), o.Plan.ServerCpus.end(), cpu) ==
          o.Plan.ServerCpus.end())
        o.Plan.HostCpus.push_back(cpu);
  return o;
}

void PrintRow(const ScaleoutPlan& plan, const ScaleoutResult& r) {
  // A run that recorded no fetches or segments shows 0 in its ratio columns instead of dividing by
  // zero.
  const auto per = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  // The temporary string behind c_str() lives until the printf call is complete, so passing its
  // pointer is valid.
  std::printf("| %s | %d | %d | %.0f | %.2f | %.1f | %.1f | %.2f | %.0f | %.1f | %lld | %s |\n",
              plan.SharedPipe ? "shared" : "own", plan.Hosts, plan.Hosts * plan.Workers,
              r.SegmentsPerSecond, per(r.StatusCalls, r.Accepted), r.FetchServerSeconds,
              per(r.FetchServerSeconds * 1000, r.Fetches), per(r.Rounds, r.Fetches),
              per(r.FetchRows, r.Rounds), r.ServerCpuSeconds, static_cast<long long>(r.Repeated),
              r.Problem.empty() && r.LeftQueued == 0 && r.Archived == plan.Messages
                  ? "yes"
                  : ("no: " + r.Problem + std::to_string(r.Archived) + " archived, " +
                     std::to_string(r.LeftQueued) + " left")
                        .c_str());
  // Runs can take minutes; the flush shows each row when its run ends, also when the output goes
  // to a pipe or a file.
  std::fflush(stdout);
}

// Returns 0 when every run delivered all its messages without repeats, and 1 when one did not or
// threw. A failed run does not stop those after it.
int Main(int argc, char** argv) {
  ScaleoutOptions o = Parse(argc, argv);
  const bool own_work = o.Work.empty();
  if (own_work) {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/sptavrel-scaleout.XXXXXX";
    if (!mkdtemp(tmpl)) Usage("no temporary folder");
    o.Work = tmpl;
  }
  // A folder named on the command line is made when missing, as the e2e harness does.
  std::filesystem::create_directories(o.Work);
  // Both write bits are set in perms::all, so the XOR clears them: 0777 becomes 0755. mkdtemp
  // creates its folder as 0700, which other accounts could not enter.
  std::filesystem::permissions(o.Work, std::filesystem::perms::all ^
                                           std::filesystem::perms::group_write ^
                                           std::filesystem::perms::others_write);
  std::printf(
      "%lld one-segment messages, %d send workers per host, FetchMaxCnt %d, durable "
      "server on cores %s, hosts and simulator on %s\n\n",
      static_cast<long long>(o.Plan.Messages), o.Plan.Workers, o.Plan.FetchMaxCnt,
      CpuListText(o.Plan.ServerCpus).c_str(), CpuListText(o.Plan.HostCpus).c_str());
  std::printf(
      "| pipe | hosts | send workers | segments/s | status calls per segment | "
      "getUnsendSms server s | ms per fetch | rounds per fetch | rows per round | "
      "server CPU s | repeated | every message once |\n"
      "|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  int status = 0;
  int run = 0;
  for (const std::string& layout : o.Layouts) {
    for (int hosts : o.Hosts) {
      // Each run works on a copy, so its layout and host count do not carry over into the shared
      // options.
      ScaleoutPlan plan = o.Plan;
      plan.SharedPipe = layout == "shared";
      plan.Hosts = hosts;
      // The counter runs on across the layouts, since RunScaleout wants a new folder each time:
      // the default lists use run1 to run8.
      const std::string work = o.Work + "/run" + std::to_string(++run);
      try {
        ScaleoutResult r = RunScaleout(plan, work);
        PrintRow(plan, r);
        if (!r.Problem.empty() || r.Repeated != 0 || r.Archived != plan.Messages) status = 1;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "sptavrel-scaleout: %s, %d hosts: %s\n", layout.c_str(), hosts,
                     e.what());
        status = 1;
      }
      // RunScaleout's server object is gone by now, on an exception too, so its stop command has
      // run before the data folder is deleted.
      std::filesystem::remove_all(work);
    }
  }
  // Only a folder made here is deleted; one named with --work stays, without its run folders.
  if (own_work) std::filesystem::remove_all(o.Work);
  return status;
}

}  // namespace
}  // namespace sptavrel::e2e

int main(int argc, char** argv) {
  try {
    return sptavrel::e2e::Main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sptavrel-scaleout: %s\n", e.what());
    return 2;
  }
}
