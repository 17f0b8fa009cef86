/*
 * Runs a whole sending chain once and collects its figures. RunScaleout starts the server and the
 * gateway simulator, loads the queue as held rows, starts the hosts and waits until their workers
 * are connected. Only then does it reset the statistics and release the rows, so that startup
 * stays out of the figures. SteadyRate watches the archive fill, the fetch statistics are read
 * straight after it, and the totals follow once the hosts have ended. Moving one of these steps
 * changes what the figures mean.
 */
#include "bench/e2e/scaleout_run.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include "bench/e2e/child_process.h"
#include "bench/e2e/cpu_set.h"
#include "bench/e2e/host_home.h"
#include "bench/e2e/message_load.h"
#include "bench/e2e/private_server.h"
#include "platform/db/db.h"
#include "tests/fixtures/gateway_sim.h"

namespace sptavrel::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// pg_stat_statements with the statements of PL/pgSQL functions, so that the fetch's own
// statements are counted (each candidate look is one round).
constexpr const char kStatementStats[] =
    "shared_preload_libraries = 'pg_stat_statements'\npg_stat_statements.track = all";

std::vector<std::string> SimulatorArgs(int32_t pipes) {
  std::vector<std::string> args = GatewayAccountArgs(pipes);
  args.insert(args.end(), {"--status-delay-ms", "0"});
  return args;
}

int64_t SimTotal(const testing::GatewaySim& sim, const std::string& field) {
  const std::string text = sim.Total(field);
  // A total the simulator does not know becomes -1, which keeps it apart from a real count of 0.
  // Other text that is no number makes stoll throw.
  return text == "missing" ? -1 : std::stoll(text);
}

std::unique_ptr<ChildProcess> StartHost(const ScaleoutPlan& plan, const std::string& work,
                                        const std::string& conninfo, const std::string& url,
                                        int h) {
  HostPlan home;
  home.Home = work + "/host" + std::to_string(h);
  home.ConnInfo = conninfo;
  home.GatewayUrl = url;
  // With own pipes host 3 serves pipe 3; on a shared pipe every host serves pipe 1. Both count
  // from 1, as LoadQueue does.
  home.PipeNumbers = {plan.SharedPipe ? 1 : h};
  home.WorkersPerPipe = plan.Workers;
  home.FetchMaxCnt = plan.FetchMaxCnt;
  home.LoginName = "host" + std::to_string(h);
  // The home must be complete before the process starts on it. It gets the same content settings
  // as LoadQueue, so both sides find the same carrier for a number.
  WriteHostHome(home, BenchContentSettings());
  return std::make_unique<ChildProcess>(
      testing::BuiltProgram("smshost"),
      std::vector<std::string>{"--home", home.Home, "run", "--until-drained", "--timeout",
                               std::to_string(plan.TimeoutSeconds)},
      std::vector<std::string>{"SPTAVREL_CLIENT_IP=10.0.0." + std::to_string(h)},
      home.Home + ".out", plan.HostCpus);
}

// Waits until every send worker of every host has its session (at most a minute).
void WaitForWorkers(db::Connection& db, int64_t workers) {
  const auto until = Clock::now() + std::chrono::seconds(60);
  // The count covers the sessions of the whole server, so it relies on the server belonging to
  // this run alone.
  while (QueryNumber(db,
                     "SELECT count(*) AS n FROM pg_stat_activity "
                     "WHERE application_name LIKE 'sptavrel % worker %'") < workers) {
    if (Clock::now() > until) throw std::runtime_error("the hosts' send workers did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Segments per second between 10% and 90% of `total` archived: the start and the tail of a run
// (workers signing in, the last short batches) are left out.
double SteadyRate(db::Connection& db, int64_t total, const std::vector<ChildProcess*>& hosts) {
  // With 40000 messages the marks are 4000 and 36000. If 16 seconds pass between them, the rate is
  // 32000 / 16 = 2000 segments per second.
  const int64_t low = total / 10, high = total * 9 / 10;
  Clock::time_point low_at{}, high_at{};
  for (;;) {
    // The archive's sequence, not a count that would read the growing archive on the server's
    // cores every time.
    const int64_t archived =
        QueryNumber(db, "SELECT last_value AS n FROM tsms_sent_sendserial_seq");
    const auto now = Clock::now();
    if (low_at == Clock::time_point{} && archived >= low) low_at = now;
    if (archived >= high) {
      high_at = now;
      break;
    }
    bool running = false;
    // Poll stands on the left so that it is called for each host, even when an earlier one is
    // known to be running.
    for (ChildProcess* h : hosts) running = !h->Poll() || running;
    // When all hosts ended short of the 90% mark it would never be reached, so the loop gives up
    // with a rate of 0.
    if (!running) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const double seconds = std::chrono::duration<double>(high_at - low_at).count();
  return seconds > 0 ? (high - low) / seconds : 0;
}

void ReadFetchStatistics(db::Connection& db, ScaleoutResult& r) {
  // With nested statements tracked as well, toplevel limits this to the calls the clients made
  // themselves.
  const std::string fetch = "toplevel AND query ILIKE '%pkg_sms_send.getunsendsms(%'";
  r.Fetches =
      QueryNumber(db, "SELECT coalesce(sum(calls), 0) AS n FROM pg_stat_statements WHERE " + fetch);
  r.FetchRows =
      QueryNumber(db, "SELECT coalesce(sum(rows), 0) AS n FROM pg_stat_statements WHERE " + fetch);
  // Whole milliseconds of server time, read as seconds.
  r.FetchServerSeconds = QueryNumber(db,
                                     "SELECT coalesce(sum(total_exec_time), 0)::bigint AS n FROM "
                                     "pg_stat_statements WHERE " +
                                         fetch) /
                         1000.0;
  // Counts a statement inside the fetch function by the start of its text. If that text is
  // reworded, nothing matches and Rounds is 0 without an error.
  r.Rounds = QueryNumber(db,
                         "SELECT coalesce(sum(calls), 0) AS n FROM pg_stat_statements WHERE NOT "
                         "toplevel AND query LIKE 'SELECT coalesce(array_agg(ch.l_serialno)%'");
}

}  // namespace

ScaleoutResult RunScaleout(const ScaleoutPlan& plan, const std::string& work) {
  std::filesystem::create_directories(work);
  // shared_preload_libraries takes effect only at server start, so the setting must be in the
  // environment before the server object is made. It is removed afterwards to keep it from later
  // child processes.
  setenv("SPTAVREL_PG_CONF", kStatementStats, 1);
  PrivateServer server(work + "/pg", /*durable=*/true, plan.ServerCpus);
  unsetenv("SPTAVREL_PG_CONF");
  db::Connection db(server.ConnInfo());
  db::Query create(&db);
  create.SetSQL("CREATE EXTENSION IF NOT EXISTS pg_stat_statements");
  create.Execute();

  const int32_t pipes = plan.SharedPipe ? 1 : plan.Hosts;
  testing::GatewaySim sim(SimulatorArgs(pipes));
  PinProcess(sim.Pid(), plan.HostCpus);
  // The braces fill QueuePlan in field order. With one segment per message, the archive rows
  // SteadyRate follows can be read as segments.
  LoadQueue(db, BenchContentSettings(), {plan.Messages, pipes, /*Held=*/true, /*OneSegment=*/true});

  std::vector<std::unique_ptr<ChildProcess>> hosts;
  // Plain pointers for SteadyRate; they stay valid while hosts grows, because only the unique_ptrs
  // move and not the processes they own.
  std::vector<ChildProcess*> running;
  for (int h = 1; h <= plan.Hosts; ++h) {
    hosts.push_back(StartHost(plan, work, server.ConnInfo(), sim.Url(), h));
    running.push_back(hosts.back().get());
  }
  WaitForWorkers(db, int64_t{plan.Hosts} * plan.Workers);
  server.Pin();
  // The reset is wrapped in a count only because QueryNumber reads a column n; the result is not
  // used. It comes after the wait, so the fetches that found only held rows are not counted.
  QueryNumber(db, "SELECT count(*) AS n FROM (SELECT pg_stat_statements_reset()) r");
  const double cpu_before = server.CpuSeconds();
  ReleaseHeldRows(db);

  ScaleoutResult r;
  r.SegmentsPerSecond = SteadyRate(db, plan.Messages, running);
  // The fetches up to 90% of the queue: the empty ones of the drained tail would hide them.
  ReadFetchStatistics(db, r);
  for (int h = 0; h < plan.Hosts; ++h) {
    ChildProcess& host = *hosts[h];
    // A host has its own --timeout, and the extra minute lets it end by itself first. A host that
    // failed is noted with -1 if it has no exit code, and the others are still waited for.
    if (!host.Wait(std::chrono::seconds(plan.TimeoutSeconds + 60)) || host.ExitCode() != 0)
      r.Problem += "host " + std::to_string(h + 1) + " ended with " +
                   std::to_string(host.ExitCode().value_or(-1)) + "; ";
  }
  // Taken before the closing counts, so that their scans of the tables are not charged to the run.
  r.ServerCpuSeconds = server.CpuSeconds() - cpu_before;
  r.Accepted = SimTotal(sim, "segments");
  r.Repeated = SimTotal(sim, "repeatedPairs");
  r.StatusCalls = SimTotal(sim, "getStatusCalls");
  r.Archived = QueryNumber(db, "SELECT count(*) AS n FROM tsms_sent");
  r.LeftQueued = QueryNumber(db, "SELECT count(*) AS n FROM tsms_send");
  return r;
}

}  // namespace sptavrel::e2e
