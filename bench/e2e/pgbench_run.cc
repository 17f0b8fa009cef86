/*
 * Measures how many one-row commits per second the server manages, by running pgbench and reading
 * the rate from its printed report. RunPgbench creates the table and writes the script first,
 * because pgbench needs both, then runs it as a child process on the given cores with its output
 * sent to a file. A missing program or a report without a rate comes back in Problem, with Tps
 * left at 0.
 */
#include "bench/e2e/pgbench_run.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "bench/e2e/child_process.h"
#include "platform/db/db.h"

namespace sptavrel::e2e {
namespace {

// pgbench beside the server's psql: the newest PostgreSQL under /usr/lib/postgresql.
std::string PgbenchProgram() {
  std::string best;
  std::error_code ec;
  // With the error code argument a missing folder gives an empty loop instead of an exception, and
  // the caller sees an empty path.
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
    const std::string candidate = entry.path().string() + "/bin/pgbench";
    if (std::filesystem::exists(candidate) && candidate > best) best = candidate;
  }
  return best;
}

}  // namespace

PgbenchFigures RunPgbench(const std::string& conninfo, int clients, int seconds,
                          const std::vector<int>& cpus, const std::string& work_dir) {
  PgbenchFigures f;
  const std::string program = PgbenchProgram();
  if (program.empty()) {
    f.Problem = "pgbench not found under /usr/lib/postgresql";
    return f;
  }
  std::filesystem::create_directories(work_dir);
  db::Connection db(conninfo);
  db::Query q(&db);
  q.SetSQL("CREATE TABLE IF NOT EXISTS bench_insert (id bigserial PRIMARY KEY, v integer, "
           "d timestamptz NOT NULL DEFAULT now())");
  q.Execute();
  const std::string script = work_dir + "/insert.sql";
  // The temporary stream closes at the end of this statement, so the script is on disk before
  // pgbench opens it.
  std::ofstream(script) << "INSERT INTO bench_insert (v) VALUES (1);\n";
  const std::string n = std::to_string(clients);
  const std::string out = work_dir + "/pgbench.out";
  // The -n option skips the vacuum of pgbench's standard tables, which are not created here; -j
  // equal to -c gives each client its own thread.
  ChildProcess run(program,
                   {"-n", "-c", n, "-j", n, "-T", std::to_string(seconds), "-f", script, conninfo},
                   {}, out, cpus);
  run.Wait(std::chrono::seconds(seconds + 60));
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  std::smatch m;
  // The match refers into this string, so it needs a name and must outlive m.
  const std::string all = text.str();
  if (std::regex_search(all, m, std::regex("tps = ([0-9.]+)"))) {
    f.Tps = std::stod(m[1]);
  } else {
    f.Problem = "pgbench printed no rate: " + all.substr(0, 300);
  }
  return f;
}

}  // namespace sptavrel::e2e
