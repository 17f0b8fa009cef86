#include "bench/e2e/private_server.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "bench/e2e/child_process.h"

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
std::string RunScript(const std::string& command, const std::string& dir) {
  const std::string out_path = dir + ".pg-tmp.out";
  ChildProcess script(PgTmpScript(), {command, dir}, {}, out_path);
  bool ended = script.Wait(std::chrono::seconds(120));
  std::ifstream in(out_path);
  std::stringstream text;
  text << in.rdbuf();
  if (!ended || script.ExitCode() != 0) {
    throw std::runtime_error("pg-tmp " + command + " " + dir + " failed:\n" + text.str());
  }
  return text.str();
}

}  // namespace

std::string PgTmpScript() { return std::string(SPTAVREL_SOURCE_DIR) + "/scripts/pg-tmp"; }

PrivateServer::PrivateServer(std::string dir) : dir_(std::move(dir)) {
  conninfo_ = ExportedValue(RunScript("start", dir_), "SPTAVREL_PG");
  if (conninfo_.empty()) throw std::runtime_error("pg-tmp printed no SPTAVREL_PG");
  setenv("SPTAVREL_PG", conninfo_.c_str(), 1);
}

PrivateServer::~PrivateServer() {
  try {
    RunScript("stop", dir_);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
}

}  // namespace sptavrel::e2e
