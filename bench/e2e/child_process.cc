/*
 * Starts a program by fork and exec and follows it until its end is collected. Reap is the one
 * place that waits for the child and stores its exit code and usage; Poll, Wait and Kill all go
 * through it. Once the exit code is set no more signals are sent, because the system may give a
 * reaped pid to another process.
 */
#include "bench/e2e/child_process.h"

#include "bench/e2e/cpu_set.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace sptavrel::e2e {
namespace {

[[noreturn]] void Exec(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& env, int out_fd) {
  // Linux sends this signal when the thread that forked ends, so that thread has to live as long
  // as the child is needed.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  dup2(out_fd, STDOUT_FILENO);
  dup2(out_fd, STDERR_FILENO);
  // putenv keeps the pointer instead of copying, which works because env stays alive until execve.
  for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execve(program.c_str(), argv.data(), environ);
  std::fprintf(stderr, "%s: %s\n", program.c_str(), std::strerror(errno));
  // Reached only when execve fails. _exit skips the exit handlers and stdio buffers inherited from
  // the parent.
  _exit(127);
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, const std::string& output_path,
                           const std::vector<int>& cpus) {
  // O_CLOEXEC closes this descriptor at exec, while the copies made by dup2 stay open as the
  // program's output.
  int out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) throw std::runtime_error(output_path + ": " + std::strerror(errno));
  pid_ = fork();
  if (pid_ == 0) {
    PinProcess(0, cpus);
    Exec(program, args, env, out);
  }
  close(out);
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
}

ChildProcess::~ChildProcess() { Kill(); }

bool ChildProcess::Reap(int options) {
  if (exit_code_) return true;
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t got = wait4(pid_, &status, options, &usage_);
  if (got != pid_) return false;
  // A child ended by SIGKILL, signal 9, gives 128 + 9 = 137.
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

bool ChildProcess::Poll() { return Reap(WNOHANG); }

bool ChildProcess::Wait(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!Poll()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      Kill();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void ChildProcess::Terminate() {
  if (pid_ > 0 && !exit_code_) kill(pid_, SIGTERM);
}

void ChildProcess::Kill() {
  if (pid_ <= 0 || exit_code_) return;
  kill(pid_, SIGKILL);
  // Blocks until the killed child is collected, so no zombie remains.
  Reap(0);
}

double ChildProcess::CpuSeconds() const {
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage_.ru_utime) + seconds(usage_.ru_stime);
}

}  // namespace sptavrel::e2e
