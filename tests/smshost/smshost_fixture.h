// smshost as operators run it, for the end-to-end tests: a real process in a home of its own,
// with its smshost.ini and Tavrel.ini, and what it wrote to its outputs and its log.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "tests/fixtures/scratch_dir.h"

namespace sptavrel::testing {

using EnvVars = std::vector<std::pair<std::string, std::string>>;

// A child process with its standard output and error in files.
class Process {
 public:
  Process(const std::vector<std::string>& args, const std::string& out, const std::string& err,
          const EnvVars& env = {});
  // Exit code; -2 when a signal ended it; -1 when it did not end within `limit` (it is then
  // killed). While waiting, the process's peak memory is read from /proc/PID/status.
  int Wait(std::chrono::seconds limit);
  void Signal(int sig);
  // The highest VmHWM (peak resident set) seen in /proc/PID/status while waiting, in KiB.
  long PeakKiB() const { return peak_kib_; }
  // The peak resident set the kernel reported at the end (ru_maxrss of wait4), in KiB.
  long MaxRssKiB() const { return max_rss_kib_; }

 private:
  void ReadPeak();
  pid_t pid_ = -1;
  long peak_kib_ = 0;
  long max_rss_kib_ = 0;
};

struct Outcome {
  int code = -1;
  std::string out, err;
};

class SmshostTest : public ::testing::Test {
 protected:
  void WriteHome(const std::string& conninfo, const std::string& tavrel_ini);
  std::vector<std::string> Cmd(std::vector<std::string> rest) const;
  Outcome Run(std::vector<std::string> rest, int seconds = 60, const EnvVars& env = {});
  std::string Out() const { return home_.Path() + "/out.txt"; }
  std::string Err() const { return home_.Path() + "/err.txt"; }
  std::string LogText() const { return ReadFile(home_.Path() + "/log/SmsService.log"); }

  // One [PipeSet] section: one worker, every carrier, no pauses.
  static std::string Pipe(int n, const std::string& name, const std::string& url, bool send,
                          bool status, const std::string& user, const std::string& pwd);

  TempDir home_;
};

}  // namespace sptavrel::testing
