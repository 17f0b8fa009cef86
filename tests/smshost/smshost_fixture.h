// smshost as operators run it: a real process in a home folder of its own, with its output in
// files, its standard input from a file, or a pseudo-terminal for what a terminal changes.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/fixtures/pg_fixture.h"
#include "tests/fixtures/scratch_dir.h"

namespace sptavrel::testing {

struct Outcome {
  int code = -1;  // -1: did not end in time; -2: ended by a signal
  std::string out, err;
};

using EnvVars = std::vector<std::pair<std::string, std::string>>;

class Process {
 public:
  // Output to the files; standard input from `in` ("" : /dev/null).
  Process(const std::vector<std::string>& args, const std::string& out, const std::string& err,
          const EnvVars& env = {}, const std::string& in = "");
  ~Process();  // kills it when it still runs
  // Exit code, -2 when a signal ended it, -1 when it did not end within `limit` (then killed).
  int Wait(std::chrono::seconds limit);
  void Signal(int sig);
  pid_t Pid() const { return pid_; }
  // The highest VmHWM (peak resident set) seen in /proc/PID/status while waiting, in KiB.
  long PeakKiB() const { return peak_kib_; }
  // The peak resident set the kernel reported at the end (ru_maxrss of wait4), in KiB.
  long MaxRssKiB() const { return max_rss_kib_; }

 private:
  pid_t pid_ = -1;
  void ReadPeak();
  bool done_ = false;
  long peak_kib_ = 0;
  long max_rss_kib_ = 0;
};

// The program on a pseudo-terminal: `input` is typed once the prompt `wait_for` shows (or at
// once when it is empty); returns what the terminal showed and the exit code.
Outcome RunOnTerminal(const std::vector<std::string>& args, const EnvVars& env,
                      const std::vector<std::pair<std::string, std::string>>& dialogue,
                      std::chrono::seconds limit);

class SmshostTest : public ::testing::Test {
 protected:
  // smshost.ini with the connection string, `host_keys` and `log_keys` added to [Host] and
  // [Log], and Tavrel.ini.
  void WriteHome(const std::string& conninfo, const std::string& tavrel_ini,
                 const std::string& host_keys = "", const std::string& log_keys = "");
  std::vector<std::string> Cmd(std::vector<std::string> rest) const;
  // The key file and the state folder of the home, so no test meets another's.
  EnvVars Env(EnvVars more = {}) const;
  Outcome Run(std::vector<std::string> rest, int seconds = 60, const std::string& input = "",
              const EnvVars& env = {});
  std::string Out() const { return home_.Path() + "/out.txt"; }
  std::string Err() const { return home_.Path() + "/err.txt"; }
  std::string LogText() const { return ReadFile(home_.Path() + "/log/SmsService.log"); }

  static std::string Pipe(int n, const std::string& name, const std::string& url, bool send,
                          bool status, const std::string& user, const std::string& pwd);
  // `count` messages for pipe 1 (China Mobile) in the queue.
  static void Queue(FreshDatabase& db, int count);
  // The base address the banner names for /metrics ("" when it does not show within 30 s).
  std::string MetricsBase() const;
  // Polls `base`/healthz until it answers 503 and `done(body)` holds (at most 30 s); whether it
  // did. `body` is the last answer.
  bool AwaitUnhealthy(const std::string& base, std::string& body,
                      const std::function<bool(const std::string&)>& done) const;

  TempDir home_;
};

// The body of a GET, and its HTTP status in `status` (0 when nothing answered).
std::string HttpGet(const std::string& url, long* status);

// Polls `done` every 100 ms for at most `limit`; whether it held.
template <class Pred>
bool WaitFor(Pred done, std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// Whether `text` holds `part`; a failure shows the whole text.
::testing::AssertionResult Has(const std::string& text, const std::string& part);

}  // namespace sptavrel::testing
