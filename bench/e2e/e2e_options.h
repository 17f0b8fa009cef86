// The command line of sptavrel-e2e.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sptavrel::e2e {

struct Options {
  int64_t Messages = 20000;
  std::vector<int32_t> Workers{1, 4, 16};
  std::vector<int32_t> Pipes{1, 4};
  int32_t TimeoutSeconds = 300;
  std::string Work;
  bool Keep = false;
  bool Pipeline = true;
  bool Baseline = true;
  int32_t BaselinePauseMs = 0;
  bool Durable = true;       // fsync and synchronous commits on, as PostgreSQL ships
  std::vector<int> Cpus;     // smshost (or the plain loop) and the server
  std::vector<int> SimCpus;  // the simulator
  int64_t Archived = 0;      // archive rows of another pipe before every run
  int64_t OtherQueued = 0;   // queue rows of another pipe before every run
  // The runs on those rows come beside runs on an empty database instead (each pipeline
  // configuration once each way per round).
  bool SeededToo = false;
  int32_t PgbenchSeconds = 10;  // 0: no pgbench run
  // Rows per fetch, of the pipes and of the plain loop: every value is a configuration.
  std::vector<int32_t> Fetches{500};
  int32_t Rounds = 1;             // each: pgbench, then every configuration
  int32_t StatusIdleSeconds = 0;  // 0: no idle status run
};

// Parses the command line; exits with 2 and the usage on a mistake. Without --cpus the last two
// cores the harness may use are taken for smshost and the server, the others for the simulator.
Options ParseOptions(int argc, char** argv);

// A positive whole number, or exit 2 naming the option.
int64_t Number(const std::string& name, const std::string& value);

}  // namespace sptavrel::e2e
