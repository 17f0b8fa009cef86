// Command line of tavrel-gateway.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/tavrel-gateway/hostile.h"

namespace tavrel_sim {

struct AccountSetting {
  std::string user, password;
  int64_t balance = 0;
};

// What the gateway does instead of answering an operation normally.
enum class FaultMode { None, Reject, Http500, Drop };
bool ParseFaultMode(const std::string& name, FaultMode* mode);

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string base = "/tavrel";
  std::vector<AccountSetting> accounts;
  int64_t status_delay_ms = 0;
  int64_t fail_status_every = 0;  // 0: every status delivered
  int64_t latency_ms = 0;
  int64_t rate_limit = 0;  // accepted sends per second and account; 0: no limit
  FaultMode fault = FaultMode::None;
  HostileMode hostile = HostileMode::None;
  int threads = 256;
  std::string tls_cert, tls_key;  // both set: serve https
};

// Throws std::invalid_argument with a message for the user.
Options ParseOptions(int argc, char** argv);
AccountSetting ParseAccount(const std::string& text);
extern const char kUsage[];

}  // namespace tavrel_sim
