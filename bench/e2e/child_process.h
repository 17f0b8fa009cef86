// A program run as a child process for the end-to-end runs: its own environment additions, its
// standard output and error in a file, its resource usage taken when it is reaped. The child
// gets SIGKILL when the harness dies, so an interrupted run leaves nothing behind.
//
// Thread safety: one thread uses an object at a time.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace sptavrel::e2e {

class ChildProcess {
 public:
  // Starts `program` with `args`; `env` entries ("NAME=value") are added to the harness's own
  // environment; output (stdout and stderr) goes to `output_path`. Throws std::runtime_error
  // when the program cannot be started.
  // `cpus`: the cores it may run on (empty: any).
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env, const std::string& output_path,
               const std::vector<int>& cpus = {});
  ~ChildProcess();  // kills and reaps a child that still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reaps the child without blocking; true once it has ended.
  bool Poll();
  // Waits up to `limit`; a child still running then is killed. True when it ended by itself.
  bool Wait(std::chrono::milliseconds limit);
  void Terminate();  // SIGTERM, no wait
  void Kill();       // SIGKILL and reap

  pid_t Pid() const { return pid_; }
  // Exit code once ended; 128 + signal number for a child ended by a signal.
  std::optional<int> ExitCode() const { return exit_code_; }
  // Usage of the ended child (getrusage of the child as wait4 reports it).
  const rusage& Usage() const { return usage_; }
  double CpuSeconds() const;
  long PeakRssKiB() const { return usage_.ru_maxrss; }

 private:
  bool Reap(int options);

  pid_t pid_ = -1;
  std::optional<int> exit_code_;
  rusage usage_{};
};

}  // namespace sptavrel::e2e
