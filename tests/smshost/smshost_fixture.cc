#include "tests/smshost/smshost_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "tests/fixtures/gateway_sim.h"

namespace sptavrel::testing {

Process::Process(const std::vector<std::string>& args, const std::string& out,
                 const std::string& err, const EnvVars& env) {
  pid_ = fork();
  if (pid_ == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
}

void Process::ReadPeak() {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string key;
  long kib = 0;
  while (status >> key) {
    if (key == "VmHWM:" && status >> kib) peak_kib_ = std::max(peak_kib_, kib);
  }
}

int Process::Wait(std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    ReadPeak();
    int status = 0;
    rusage usage{};
    if (wait4(pid_, &status, WNOHANG, &usage) == pid_) {
      max_rss_kib_ = usage.ru_maxrss;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  return -1;
}

void Process::Signal(int sig) { kill(pid_, sig); }

void SmshostTest::WriteHome(const std::string& conninfo, const std::string& tavrel_ini) {
  WriteFile(home_.Path() + "/smshost.ini",
            "[Database]\nConnectionString=" + conninfo + "\n[Log]\nFolder=" + home_.Path() +
                "/log\n[Host]\nLoginName=tester\nUplinkSelector=0\n[Content]\nSegmentLength=70\n"
                "MobilePrefixes=138,139\nUnicomPrefixes=130,186\nTelecomPrefixes=133,189\n");
  WriteFile(home_.Path() + "/Tavrel.ini", tavrel_ini);
}

std::vector<std::string> SmshostTest::Cmd(std::vector<std::string> rest) const {
  std::vector<std::string> args = {BuiltProgram("smshost"), "--home", home_.Path()};
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

Outcome SmshostTest::Run(std::vector<std::string> rest, int seconds, const EnvVars& env) {
  Process p(Cmd(std::move(rest)), Out(), Err(), env);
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

}  // namespace sptavrel::testing
