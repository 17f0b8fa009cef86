// One run of the scale-out benchmark: several smshost processes, each with its own home, state
// folder and client address, on one durable PostgreSQL server and one gateway simulator,
// sending a queue of one-segment messages either over pipes of their own or all over one shared
// pipe. The server keeps pg_stat_statements (nested statements included), so the run can say
// what the fetch cost on the server and how many rounds it took.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sptavrel::e2e {

struct ScaleoutPlan {
  bool SharedPipe = false;  // false: host h serves pipe h alone
  int32_t Hosts = 1;
  int32_t Workers = 4;  // send workers of each host
  int32_t FetchMaxCnt = 500;
  int64_t Messages = 40000;
  std::vector<int> ServerCpus;  // empty: anywhere
  std::vector<int> HostCpus;    // the hosts and the simulator; empty: anywhere
  int32_t TimeoutSeconds = 600;
};

struct ScaleoutResult {
  int64_t Accepted = 0;  // the gateway's accepted segments
  int64_t Repeated = 0;  // of them, pairs the gateway had accepted before
  int64_t Archived = 0;  // archive rows at the end
  int64_t LeftQueued = 0;
  int64_t StatusCalls = 0;       // GetStatus calls the gateway answered
  double SegmentsPerSecond = 0;  // between 10% and 90% of the queue archived
  double ServerCpuSeconds = 0;   // of the whole run
  // The fetches from the start until 90% of the queue was archived:
  int64_t Fetches = 0;            // getUnsendSms calls
  int64_t FetchRows = 0;          // rows they handed out
  int64_t Rounds = 0;             // candidate looks of all of them
  double FetchServerSeconds = 0;  // server time inside getUnsendSms
  std::string Problem;            // empty when every host ended by itself with 0
};

// Runs the plan in `work` (a new folder, short enough for the server's socket). Throws
// std::runtime_error when the server, the simulator or a host cannot be started.
ScaleoutResult RunScaleout(const ScaleoutPlan& plan, const std::string& work);

}  // namespace sptavrel::e2e
