/*
 * Runs the built smshost as a child process in a home folder of its own and collects its exit code
 * and output for the tests. WriteHome and Pipe lay down the two ini files, Cmd and Env make the
 * command line and environment, and Process forks, waits and reaps; Run joins these steps for a
 * command that ends by itself. RunOnTerminal does the same on a pseudo-terminal with scripted
 * answers. For a host left running, MetricsBase takes the address from the log and HttpGet polls
 * it. The home must be written before the program starts.
 */
#include "tests/smshost/smshost_fixture.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

#include "tests/fixtures/gateway_sim.h"

namespace sptavrel::testing {
namespace {

// Runs only in a forked child and never returns. The pointers in argv lead into args, which stays
// alive until execv replaces the process. If that fails, _exit ends the child with 127 without
// running the test program's exit handlers or flushing its copied buffers.
[[noreturn]] void Exec(const std::vector<std::string>& args, const EnvVars& env) {
  for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

// Turns a wait status into the exit code, or -2 if a signal ended the child; -1 is left for a
// timeout.
int Status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -2; }

}  // namespace

Process::Process(const std::vector<std::string>& args, const std::string& out,
                 const std::string& err, const EnvVars& env, const std::string& in) {
  pid_ = fork();
  if (pid_ == 0) {
    // Opened in the child, so a FIFO with no peer yet holds up the child and not the test. Without
    // an input file the program meets the end of its input at once.
    int i = open(in.empty() ? "/dev/null" : in.c_str(), O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(i, 0);
    dup2(o, 1);
    dup2(e, 2);
    Exec(args, env);
  }
}

void Process::ReadPeak() {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string key;
  long kib = 0;
  while (status >> key) {
    // VmHWM is the peak resident size in kB. Once the process has ended the line is missing, and
    // the last peak read stays.
    if (key == "VmHWM:" && status >> kib) peak_kib_ = std::max(peak_kib_, kib);
  }
}

Process::~Process() {
  // A child already reaped must not be signalled: its pid may belong to another process by now.
  if (done_ || pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

int Process::Wait(std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    // Read before wait4, because reaping the child removes its /proc entry.
    ReadPeak();
    rusage usage{};
    if (wait4(pid_, &status, WNOHANG, &usage) == pid_) {
      done_ = true;
      max_rss_kib_ = usage.ru_maxrss;
      return Status(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Time is up: the child is killed and reaped, and -1 tells this from its own exit codes.
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  done_ = true;
  return -1;
}

void Process::Signal(int sig) { kill(pid_, sig); }

Outcome RunOnTerminal(const std::vector<std::string>& args, const EnvVars& env,
                      const std::vector<std::pair<std::string, std::string>>& dialogue,
                      std::chrono::seconds limit) {
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) Exec(args, env);
  Outcome o;
  size_t step = 0;
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (step < dialogue.size() && o.out.find(dialogue[step].first) != std::string::npos) {
      std::string typed = dialogue[step++].second;
      if (write(master, typed.data(), typed.size()) < 0) break;
      o.out += "\x01";  // marks where the input went, so a prompt is not matched twice
    }
    pollfd p{master, POLLIN, 0};
    // Waits at most 50 ms for output, so that a silent program cannot hold the loop past its
    // limit.
    if (poll(&p, 1, 50) > 0) {
      char buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;  // the program has closed the terminal
      o.out.append(buf, static_cast<size_t>(n));
    }
  }
  int status = 0;
  pid_t ended = 0;
  // The same deadline covers the dialogue and the exit. If it has passed already, waitpid is still
  // asked once before the child is killed.
  while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (ended != pid) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    o.code = -1;
  } else {
    o.code = Status(status);
  }
  // Closed last, since closing the master hangs up the terminal and could end a program still
  // running.
  close(master);
  return o;
}

// log_keys land in [Log] and host_keys in [Host]. Each must end with a newline, or the next
// section header would join its last line.
void SmshostTest::WriteHome(const std::string& conninfo, const std::string& tavrel_ini,
                            const std::string& host_keys, const std::string& log_keys) {
  WriteFile(home_.Path() + "/smshost.ini",
            "[Database]\nConnectionString=" + conninfo + "\n[Log]\nFolder=" + home_.Path() +
                "/log\n" + log_keys + "[Host]\nLoginName=tester\nUplinkSelector=0\n" + host_keys +
                "[Content]\nSegmentLength=70\n"
                "MobilePrefixes=138,139\nUnicomPrefixes=130,186\nTelecomPrefixes=133,189\n");
  WriteFile(home_.Path() + "/Tavrel.ini", tavrel_ini);
}

std::vector<std::string> SmshostTest::Cmd(std::vector<std::string> rest) const {
  std::vector<std::string> args = {BuiltProgram("smshost"), "--home", home_.Path()};
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

EnvVars SmshostTest::Env(EnvVars more) const {
  // The caller's own values win; the defaults keep the key file and state inside the test's home.
  auto given = [&](const std::string& name) {
    for (const auto& [k, v] : more)
      if (k == name) return true;
    return false;
  };
  if (!given("SPTAVREL_KEYFILE"))
    more.emplace_back("SPTAVREL_KEYFILE", home_.Path() + "/machine.key");
  if (!given("SPTAVREL_STATE_DIR"))
    more.emplace_back("SPTAVREL_STATE_DIR", home_.Path() + "/state");
  return more;
}

Outcome SmshostTest::Run(std::vector<std::string> rest, int seconds, const std::string& input,
                         const EnvVars& env) {
  std::string in;
  if (!input.empty()) {
    in = home_.Path() + "/in.txt";
    WriteFile(in, input);
  }
  // Every run writes to the same two files and empties them first, so an Outcome holds only its
  // own run's output.
  Process p(Cmd(std::move(rest)), Out(), Err(), Env(env), in);
  Outcome o;
  o.code = p.Wait(std::chrono::seconds(seconds));
  o.out = ReadFile(Out());
  o.err = ReadFile(Err());
  return o;
}

std::string SmshostTest::Pipe(int n, const std::string& name, const std::string& url, bool send,
                              bool status, const std::string& user, const std::string& pwd) {
  return "[PipeSet" + std::to_string(n) + "]\nPipeNo=" + std::to_string(n) + "\nPipeName=" + name +
         "\nDownWebAddresss=" + url + "\nUseSendThread=" + (send ? "1" : "0") +
         "\nUseStatusThread=" + (status ? "1" : "0") +
         "\nSendThreadCnt=1\nSendMobile=1\nSendUnicom=1\nSendTelecom=1\nFetchMaxCnt=50\n"
         "FetchPauseSecond=0\nStatusPauseMinute=0\nInDay=7\nUserName=" +
         user + "\nPassword=" + pwd + "\n";
}

void SmshostTest::Queue(FreshDatabase& db, int count) {
  // A count of 20 gives g from 1000 to 1019 and numbers from 13800001000 on. They keep 11 digits
  // up to a count of 9000; a second call repeats the same numbers.
  db.Exec(
      "INSERT INTO tsms_send (l_pipe, l_childpipe, c_mobile, c_content, l_carrier) "
      "SELECT 44, 1, '1380000' || g, 'text ' || g, 0 FROM generate_series(1000, " +
      std::to_string(999 + count) + ") g");
}

std::string SmshostTest::MetricsBase() const {
  std::smatch m;
  std::string log;
  // The matches point into log, which therefore lives outside the lambda and is not read again
  // once a match is found.
  bool found = WaitFor(
      [&] {
        log = LogText();
        return std::regex_search(log, m, std::regex("metrics on (http://127.0.0.1:[0-9]+)/"));
      },
      std::chrono::seconds(30));
  return found ? std::string(m[1]) : std::string();
}

bool SmshostTest::AwaitUnhealthy(const std::string& base, std::string& body,
                                 const std::function<bool(const std::string&)>& done) const {
  return WaitFor(
      [&] {
        long status = 0;
        body = HttpGet(base + "/healthz", &status);
        return status == 503 && done(body);
      },
      std::chrono::seconds(30));
}

namespace {

size_t Collect(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  // Any other count would make curl abort the transfer. It may deliver a body in several pieces,
  // hence the append.
  return size * count;
}

}  // namespace

std::string HttpGet(const std::string& url, long* status) {
  std::string body;
  *status = 0;
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  // The code is filled in only after a complete transfer, so 0 means no usable answer. A 404 or
  // 503 still counts as complete.
  if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, status);
  curl_easy_cleanup(h);
  return body;
}

::testing::AssertionResult Has(const std::string& text, const std::string& part) {
  if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << part << "\" is not in:\n" << text;
}

}  // namespace sptavrel::testing
