// The floor a per-segment commit can reach on the run's server and cores: pgbench with one
// committed INSERT per transaction, as many clients as given, pinned where smshost runs.
#pragma once

#include <string>
#include <vector>

namespace sptavrel::e2e {

struct PgbenchFigures {
  double Tps = 0;         // transactions per second, connections excluded
  std::string Problem;    // empty when it ran
};

// Runs pgbench of the server's own PostgreSQL on a table of its own in `conninfo`'s database.
PgbenchFigures RunPgbench(const std::string& conninfo, int clients, int seconds,
                          const std::vector<int>& cpus, const std::string& work_dir);

}  // namespace sptavrel::e2e
