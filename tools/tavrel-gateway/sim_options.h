// Command line of tavrel-gateway.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/tavrel-gateway/fault_rule.h"
#include "tools/tavrel-gateway/hostile.h"

namespace tavrel_sim {

struct AccountSetting {
  std::string user, password;
  int64_t balance = 0;
};

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  // --control-listen: a second port for the control requests alone, plain http, which keeps
  // serving while the operations' port refuses connections; -1: none.
  std::string control_host = "127.0.0.1";
  int control_port = -1;
  std::string base = "/tavrel";
  std::vector<AccountSetting> accounts;
  int64_t status_delay_ms = 0;
  int64_t fail_status_every = 0;  // 0: every status delivered
  int64_t latency_ms = 0;
  int64_t rate_limit = 0;             // accepted sends per second and account; 0: no limit
  FaultMode fault = FaultMode::None;  // --fault: none, reject, http500 (500) or drop
  HostileMode hostile = HostileMode::None;
  int threads = 256;
  std::string tls_cert, tls_key;  // both set: serve https
};

// Throws std::invalid_argument with a message for the user.
Options ParseOptions(int argc, char** argv);
AccountSetting ParseAccount(const std::string& text);
// A whole number of 0 or more; std::invalid_argument naming `what` otherwise.
int64_t ParseCount(const std::string& what, const std::string& value);
extern const char kUsage[];

}  // namespace tavrel_sim
