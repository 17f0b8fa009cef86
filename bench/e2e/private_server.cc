/*
 * Ties the lifetime of a PostgreSQL server to an object by running the pg-tmp script. The
 * constructor runs its start command, takes the connection string from the export line it prints
 * and puts it into this process's environment. It then reads the postmaster's process id, from
 * which CpuSeconds and Pin reach the server's process tree. The destructor runs the stop command.
 */
#include "bench/e2e/private_server.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "bench/e2e/child_process.h"
#include "bench/e2e/cpu_set.h"

namespace sptavrel::e2e {
namespace {

// The value of `export NAME='value'` in the script's output, "" when the line is missing.
std::string ExportedValue(const std::string& output, const std::string& name) {
  const std::string head = "export " + name + "='";
  size_t at = output.find(head);
  if (at == std::string::npos) return "";
  at += head.size();
  size_t end = output.find('\'', at);
  return end == std::string::npos ? "" : output.substr(at, end - at);
}

// Runs pg-tmp COMMAND DIR (no shell in between) and returns what it printed.
std::string RunScript(const std::string& command, const std::string& dir,
                      const std::vector<std::string>& env = {}) {
  // The output goes beside the server's folder, not into it: for work/pg it is work/pg.pg-tmp.out.
  // Start and stop share that path.
  const std::string out_path = dir + ".pg-tmp.out";
  ChildProcess script(PgTmpScript(), {command, dir}, env, out_path);
  bool ended = script.Wait(std::chrono::seconds(120));
  std::ifstream in(out_path);
  std::stringstream text;
  text << in.rdbuf();
  // A script that runs past two minutes counts as failed, like one with a nonzero exit code, and
  // what it printed goes into the exception.
  if (!ended || script.ExitCode() != 0) {
    throw std::runtime_error("pg-tmp " + command + " " + dir + " failed:\n" + text.str());
  }
  return text.str();
}

}  // namespace

std::string PgTmpScript() { return std::string(SPTAVREL_SOURCE_DIR) + "/scripts/pg-tmp"; }

PrivateServer::PrivateServer(std::string dir, bool durable, std::vector<int> cpus)
    : dir_(std::move(dir)), cpus_(std::move(cpus)) {
  conninfo_ = ExportedValue(
      RunScript("start", dir_, {std::string("SPTAVREL_PG_DURABLE=") + (durable ? "1" : "0")}),
      "SPTAVREL_PG");
  if (conninfo_.empty()) throw std::runtime_error("pg-tmp printed no SPTAVREL_PG");
  setenv("SPTAVREL_PG", conninfo_.c_str(), 1);
  std::ifstream pid_file(dir_ + "/data/postmaster.pid");
  // The first line of postmaster.pid is the process id. If it cannot be read, postmaster_ is 0,
  // CpuSeconds reports 0 and Pin does nothing.
  pid_file >> postmaster_;
  // Backends are started by the postmaster and inherit its cores.
  Pin();
}

double PrivateServer::CpuSeconds() const {
  return postmaster_ > 0 ? TreeCpuSeconds(postmaster_) : 0;
}

void PrivateServer::Pin() const {
  if (postmaster_ > 0) PinTree(postmaster_, cpus_);
}

PrivateServer::~PrivateServer() {
  // An exception that left a destructor would end the program, so a failed stop is only printed.
  try {
    RunScript("stop", dir_);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
}

}  // namespace sptavrel::e2e
