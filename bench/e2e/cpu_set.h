// Which cores a run's processes may use, and how much CPU time a process (or a server and every
// process it started) has spent, read from /proc.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace sptavrel::e2e {

// "6,7" or "2-5,8"; empty: no pinning. Throws std::invalid_argument for another form.
std::vector<int> ParseCpuList(const std::string& text);
std::string CpuListText(const std::vector<int>& cpus);
// The cores this process may run on, in order.
std::vector<int> AllowedCpus();

// Pins a process (and what it starts from then on) to `cpus`; nothing when `cpus` is empty.
void PinProcess(pid_t pid, const std::vector<int>& cpus);
// Pins a process and its children as they are now.
void PinTree(pid_t pid, const std::vector<int>& cpus);

// User and system time of a process, in seconds; with `children`, also what its ended children
// spent (cutime, cstime), so a server that starts a process per session counts them all.
double ProcessCpuSeconds(pid_t pid, bool children = false);
// A process and its live children, with what its ended children spent.
double TreeCpuSeconds(pid_t pid);
// Busy time (everything but idle and iowait) of the cores so far, in seconds, from /proc/stat:
// what every process pinned there has spent, the kernel's work for them included.
double CoresBusySeconds(const std::vector<int>& cpus);

}  // namespace sptavrel::e2e
