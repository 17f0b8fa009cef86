// The process's own series under the names every Prometheus client uses (process_*), read from
// /proc at each scrape.
#include <dirent.h>
#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/smshost/metrics.h"

namespace sptavrel::host {
namespace {

// The fields of /proc/self/stat after the command's name (which may hold blanks), from field 3.
std::vector<std::string> StatFields() {
  std::ifstream in("/proc/self/stat");
  std::string line;
  std::getline(in, line);
  std::vector<std::string> fields;
  size_t end = line.rfind(')');
  if (end == std::string::npos) return fields;
  std::istringstream rest(line.substr(end + 1));
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;
}

// Seconds since the epoch at which the machine booted (btime of /proc/stat).
double BootTime() {
  std::ifstream in("/proc/stat");
  for (std::string key; in >> key;) {
    if (key == "btime") {
      double t = 0;
      in >> t;
      return t;
    }
    in.ignore(1 << 20, '\n');
  }
  return 0;
}

double OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  double n = 0;
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') ++n;
  closedir(dir);
  return n - 1;  // the folder's own descriptor
}

void Gauge(prometheus::Registry& r, const char* name, const char* help, double value) {
  prometheus::BuildGauge().Name(name).Help(help).Register(r).Add({}).Set(value);
}

}  // namespace

void AddProcessMetrics(prometheus::Registry& r) {
  // Fields counted from 3 (state): utime 14, stime 15, starttime 22, vsize 23, rss 24.
  std::vector<std::string> f = StatFields();
  if (f.size() < 22) return;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
  prometheus::BuildCounter()
      .Name("process_cpu_seconds_total")
      .Help("Total user and system CPU time spent in seconds.")
      .Register(r)
      .Add({})
      .Increment((std::stod(f[11]) + std::stod(f[12])) / ticks);
  Gauge(r, "process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
        BootTime() + std::stod(f[19]) / ticks);
  Gauge(r, "process_virtual_memory_bytes", "Virtual memory size in bytes.", std::stod(f[20]));
  Gauge(r, "process_resident_memory_bytes", "Resident memory size in bytes.",
        std::stod(f[21]) * page);
  Gauge(r, "process_open_fds", "Number of open file descriptors.", OpenDescriptors());
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0)
    Gauge(r, "process_max_fds", "Maximum number of open file descriptors.",
          static_cast<double>(limit.rlim_cur));
}

}  // namespace sptavrel::host
