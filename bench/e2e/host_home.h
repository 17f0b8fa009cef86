// The home folder of one smshost: smshost.ini (database, log, user, content) and Tavrel.ini
// with one pipe per gateway account of the simulator, every pipe sending to every carrier.
#pragma once

#include <sptavrel/host.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sptavrel::e2e {

struct HostPlan {
  std::string Home;  // created when missing
  std::string ConnInfo;
  std::string GatewayUrl;
  int32_t Pipes = 1;
  // The pipes this host serves (empty: 1 to Pipes); hosts of one shared pipe name the same.
  std::vector<int32_t> PipeNumbers;
  int32_t WorkersPerPipe = 1;
  int32_t FetchMaxCnt = 500;
  std::string LoginName = "bench";
};

// Pipe p (from 1) uses the simulator account PipeUser(p) / PipePassword(p).
std::string PipeUser(int32_t pipe);
std::string PipePassword(int32_t pipe);
// Simulator options for the accounts of `pipes` pipes, with a balance no run exhausts.
std::vector<std::string> GatewayAccountArgs(int32_t pipes);

// Writes both files. The host's first pipe also runs the status worker. Throws
// std::runtime_error.
void WriteHostHome(const HostPlan& plan, const TContentSettings& content);

}  // namespace sptavrel::e2e
