// The simulated gateway's accounts, messages and counters, apart from HTTP.
//
// Thread safety: every method may be called from any server thread; mu_ guards the accounts,
// messages and last bodies, the fault switches are atomics.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tools/tavrel-gateway/fault_rule.h"
#include "tools/tavrel-gateway/form_decoder.h"
#include "tools/tavrel-gateway/sim_options.h"

namespace tavrel_sim {

class SimState {
 public:
  explicit SimState(const Options& options);

  // Replies of the operations.
  std::string GetInfo(const Fields& f);
  // `reject`: answer a known account with a failure instead of accepting. A mobile that is not
  // a number ('+' and digits) is refused ("fail;invalid mobile"), as real gateways do. An account
  // without balance, or past the rate limit, is held ("hold;<cause>"): nothing is sent.
  std::string Send(const Fields& f, bool reject);
  std::string GetStatus(const Fields& f);

  // JSON: per account its segments, distinct references and repeated mobile+content pairs, and
  // the totals, with the distinct mobile+content pairs of all Send calls (accepted or not); the
  // calls each fault mode answered, and how often the port was closed to refuse connections.
  std::string StatsJson();
  // Sets the balance of the account of `user`; false when there is none.
  bool SetBalance(const std::string& user, int64_t balance);
  // The raw body an operation last received ("" before the first).
  void RecordBody(const std::string& operation, const std::string& body);
  std::string LastBody(const std::string& operation);

  // The fault that answers this call (mode None when none does), counted; a rule with a count
  // ends by itself after that many calls.
  FaultRule TakeFault(const std::string& op, const std::string& mobile);
  void SetFault(const FaultRule& rule);
  FaultRule Fault();
  // A refusal with an end has ended: the rule is none again, unless it was changed meanwhile.
  void EndRefusal();
  int64_t LatencyMs() const { return latency_ms_.load(); }
  void SetLatencyMs(int64_t ms) { latency_ms_.store(ms); }

 private:
  struct Account {
    AccountSetting setting;
    int32_t no = 0;
    std::string ref;
    int64_t segments = 0, rejected = 0, held = 0, repeated_pairs = 0, getinfo_calls = 0;
    std::set<std::string> references;
    std::chrono::steady_clock::time_point window_start{};  // of the rate limit's current second
    int64_t window_sends = 0;
    std::unordered_set<std::string> pairs;  // mobile '\0' content
  };
  struct Message {
    std::chrono::steady_clock::time_point accepted;
    bool fails = false;
  };

  Account* FindAccount(const Fields& f);  // REQUIRES: mu_ held
  std::string NextReference();            // REQUIRES: mu_ held
  // Why the account cannot send now ("" when it can); counts a send within the rate limit.
  std::string HoldCause(Account& a);  // REQUIRES: mu_ held
  std::string FaultCountsJson();      // takes fault_mu_

  const std::chrono::milliseconds status_delay_;
  const int64_t fail_status_every_;
  const int64_t rate_limit_;
  const std::string reference_prefix_;
  const HostileMode hostile_;
  const std::string decoration_;  // appended to each reply field by the field modes
  std::mutex fault_mu_;
  FaultRule fault_;                        // guarded by fault_mu_
  std::map<FaultMode, int64_t> answered_;  // guarded by fault_mu_; calls per fault mode
  int64_t refusals_ = 0;                   // guarded by fault_mu_
  std::atomic<int64_t> latency_ms_;

  std::mutex mu_;
  std::vector<Account> accounts_;                                  // guarded by mu_
  std::unordered_map<std::string, Message> messages_;              // guarded by mu_
  std::map<std::string, std::string> last_bodies_;                 // guarded by mu_
  int64_t next_reference_ = 1;                                     // guarded by mu_
  int64_t getinfo_calls_ = 0, send_calls_ = 0, status_calls_ = 0;  // guarded by mu_
  std::unordered_set<std::string> send_pairs_;  // guarded by mu_; mobile '\0' content of every Send
};

}  // namespace tavrel_sim
