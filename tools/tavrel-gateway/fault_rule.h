// What the simulated gateway does instead of answering an operation normally, set at start
// (--fault) or at run time (POST <base>/_fault), until changed again.
#pragma once

#include <cstdint>
#include <string>

#include "tools/tavrel-gateway/form_decoder.h"

namespace tavrel_sim {

enum class FaultMode {
  None,
  Reject,   // Send answers "fail;rejected by the gateway"
  Http500,  // HTTP 500
  Http503,  // HTTP 503, with Retry-After when retry_after is 0 or more
  Http429,  // HTTP 429, likewise
  Drop,     // the request is read whole, then the connection closed without an answer
  Slow,     // answered normally after `ms` milliseconds
  Refuse,   // connections refused: the port is closed (for `ms`, or until changed)
};

// The names of the form and of --fault ("http500" is also "500"); false for any other.
bool ParseFaultMode(const std::string& name, FaultMode* mode);
const char* FaultModeName(FaultMode mode);

struct FaultRule {
  FaultMode mode = FaultMode::None;
  std::string op;            // "GetInfo", "Send" or "GetStatus"; "": every operation
  std::string mobile;        // only Sends to this mobile; "": any
  int64_t count = 0;         // matching calls left to answer this way; 0: until changed
  int64_t retry_after = -1;  // Http503, Http429: the Retry-After seconds; -1: no header
  int64_t ms = 0;            // Slow: the delay; Refuse: how long (0: until changed)
};

// The rule of a _fault form: mode, op, mobile, count, retry-after, ms. Throws
// std::invalid_argument naming what does not fit (an unknown mode or operation, a value that is
// not a whole number of 0 or more, a setting the mode does not take). `can_be_cleared`: a
// refusal without an end can be cleared (a control port serves while the port is closed).
FaultRule ParseFaultRule(const Fields& form, bool can_be_cleared);

// Whether the rule answers this call (op, and for Send its mobile). Refuse answers no call.
bool Applies(const FaultRule& rule, const std::string& op, const std::string& mobile);

// {"mode":...,"op":...,"mobile":...,"count":...,"retryAfter":...,"ms":...}
std::string FaultRuleJson(const FaultRule& rule);

}  // namespace tavrel_sim
