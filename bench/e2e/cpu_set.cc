/*
 * Restricts processes to chosen cores and reads CPU time from /proc. An empty core list means no
 * restriction when pinning. The tree functions reach a process and its direct children, not
 * grandchildren. Times are running totals converted from clock ticks to seconds, so a span is
 * measured as the difference of two readings.
 */
#include "bench/e2e/cpu_set.h"

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sptavrel::e2e {
namespace {

// Fields of /proc/PID/stat after the command name (which may hold spaces): the state is the
// first, ppid the second, utime the twelfth ...
std::vector<std::string> StatFields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  // The last parenthesis ends the command name, which may itself contain some. The fields begin
  // two characters further on; a process that has gone yields an empty list.
  const size_t close = line.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(line.substr(close + 2));
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;
}

std::vector<pid_t> Children(pid_t parent) {
  std::vector<pid_t> out;
  DIR* d = opendir("/proc");
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    const pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
    // atol gives 0 for entries that are not processes, such as "self".
    if (pid <= 0) continue;
    std::vector<std::string> f = StatFields(pid);
    if (f.size() > 1 && std::atol(f[1].c_str()) == parent) out.push_back(pid);
  }
  closedir(d);
  return out;
}

}  // namespace

// Accepts single cores and inclusive ranges: "0-2,5" gives 0, 1, 2, 5. Empty parts are skipped, so
// an empty text gives an empty list; a reversed range such as "5-3" throws, and the message quotes
// the whole text.
std::vector<int> ParseCpuList(const std::string& text) {
  std::vector<int> cpus;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, ',');) {
    if (part.empty()) continue;
    const size_t dash = part.find('-');
    try {
      const int first = std::stoi(part.substr(0, dash));
      const int last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
      if (first < 0 || last < first) throw std::invalid_argument(part);
      for (int c = first; c <= last; ++c) cpus.push_back(c);
    } catch (const std::exception&) {
      throw std::invalid_argument("not a list of cores: \"" + text + "\"");
    }
  }
  return cpus;
}

std::string CpuListText(const std::vector<int>& cpus) {
  std::string text;
  for (int c : cpus) text += (text.empty() ? "" : ",") + std::to_string(c);
  return text.empty() ? "any" : text;
}

// A failed query gives an empty list, the same value that PinProcess takes as no restriction.
std::vector<int> AllowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

void PinProcess(pid_t pid, const std::vector<int>& cpus) {
  if (cpus.empty()) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  // Pid 0 means the calling thread, which is enough in a freshly forked child: it has one thread,
  // and the mask survives exec and passes to threads started later.
  if (pid == 0) {
    sched_setaffinity(0, sizeof set, &set);
    return;
  }
  // The mask is a thread's: every thread the process has now, and those they start later.
  DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    const pid_t tid = static_cast<pid_t>(std::atol(e->d_name));
    if (tid > 0) sched_setaffinity(tid, sizeof set, &set);
  }
  closedir(d);
}

void PinTree(pid_t pid, const std::vector<int>& cpus) {
  PinProcess(pid, cpus);
  for (pid_t child : Children(pid)) PinProcess(child, cpus);
}

double ProcessCpuSeconds(pid_t pid, bool children) {
  std::vector<std::string> f = StatFields(pid);
  // Fields up to index 14 are needed; a process that has ended counts as 0.
  if (f.size() < 15) return 0;
  double ticks = std::atof(f[11].c_str()) + std::atof(f[12].c_str());
  // These two fields hold the time of children that have ended and been waited for, not of running
  // ones.
  if (children) ticks += std::atof(f[13].c_str()) + std::atof(f[14].c_str());
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double TreeCpuSeconds(pid_t pid) {
  // The process's own entry covers its reaped children and the loop adds those still listed, so
  // together they count each child once.
  double total = ProcessCpuSeconds(pid, /*children=*/true);
  for (pid_t child : Children(pid)) total += ProcessCpuSeconds(child);
  return total;
}

double CoresBusySeconds(const std::vector<int>& cpus) {
  std::ifstream in("/proc/stat");
  double ticks = 0;
  for (std::string line; std::getline(in, line);) {
    int cpu = -1;
    if (std::sscanf(line.c_str(), "cpu%d", &cpu) != 1) continue;
    bool wanted = false;
    for (int c : cpus) wanted = wanted || c == cpu;
    if (!wanted) continue;
    std::istringstream fields(line.substr(line.find(' ')));
    double value = 0;
    // Sums the first eight columns without idle and iowait. A line "cpu0 10 0 5 80 3 1 1 0" adds
    // 10 + 0 + 5 + 1 + 1 + 0 = 17 ticks, or 0.17 s at 100 ticks a second. The guest columns after
    // them are left out because Linux already includes them in user and nice.
    for (int i = 0; fields >> value && i < 8; ++i)
      if (i != 3 && i != 4) ticks += value;  // user nice system (idle iowait) irq softirq steal
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace sptavrel::e2e
