/*
 * Turns the fields of a form into a checked FaultRule, decides whether a rule covers a call, and
 * writes a rule as JSON. ParseFaultRule reads mode, op and mobile first, settles the operation,
 * then reads the numbers and lets CheckFits judge the whole. A misfit leaves by exception, so a
 * caller gets a consistent rule or none. The count is carried but not counted down here: Applies
 * leaves the rule as it is.
 */
#include "tools/tavrel-gateway/fault_rule.h"

#include <stdexcept>

#include "tools/tavrel-gateway/json_text.h"
#include "tools/tavrel-gateway/sim_options.h"

namespace tavrel_sim {
namespace {

// The order matters to FaultModeName, which returns the first name of a mode: Http500 reads back
// as "500", though "http500" parses too.
constexpr std::pair<const char*, FaultMode> kNames[] = {
    {"none", FaultMode::None},       {"reject", FaultMode::Reject}, {"500", FaultMode::Http500},
    {"http500", FaultMode::Http500}, {"503", FaultMode::Http503},   {"429", FaultMode::Http429},
    {"drop", FaultMode::Drop},       {"slow", FaultMode::Slow},     {"refuse", FaultMode::Refuse},
};

bool IsOperation(const std::string& op) {
  return op == "GetInfo" || op == "Send" || op == "GetStatus";
}

std::string Field(const Fields& form, const char* name) {
  auto it = form.find(name);
  return it == form.end() ? std::string() : it->second;
}

// A whole number of 0 or more, or `fallback` when the form does not hold it.
int64_t Number(const Fields& form, const char* name, int64_t fallback) {
  auto it = form.find(name);
  return it == form.end() ? fallback : ParseCount(name, it->second);
}

void Refuse(const std::string& why) { throw std::invalid_argument(why); }

// The settings each mode takes; anything else in the form is a mistake worth saying.
void CheckFits(const FaultRule& r, const Fields& form, bool can_be_cleared) {
  const bool answers_status = r.mode == FaultMode::Http503 || r.mode == FaultMode::Http429;
  if (form.count("retry-after") && !answers_status) Refuse("retry-after goes with 503 or 429");
  // Tests presence, not value: ms=0 together with drop is turned away too.
  if (form.count("ms") && r.mode != FaultMode::Slow && r.mode != FaultMode::Refuse)
    Refuse("ms goes with slow or refuse");
  if (r.mode == FaultMode::Slow && r.ms <= 0) Refuse("slow needs ms=N above 0");
  if (r.mode == FaultMode::Refuse) {
    if (!r.op.empty() || !r.mobile.empty() || r.count > 0)
      Refuse("refuse closes the port to every call: it takes no op, mobile or count");
    // An ms of 0 lasts until changed, and that change has to arrive over a port that still serves.
    if (r.ms == 0 && !can_be_cleared)
      Refuse("refuse without ms=N could never be cleared: start with --control-listen");
  }
}

}  // namespace

bool ParseFaultMode(const std::string& name, FaultMode* mode) {
  for (const auto& [text, value] : kNames) {
    if (name == text) {
      *mode = value;
      return true;
    }
  }
  return false;
}

const char* FaultModeName(FaultMode mode) {
  for (const auto& [text, value] : kNames) {
    if (value == mode) return text;
  }
  return "?";
}

FaultRule ParseFaultRule(const Fields& form, bool can_be_cleared) {
  FaultRule r;
  const std::string mode = Field(form, "mode");
  if (!ParseFaultMode(mode, &r.mode)) Refuse("unknown mode '" + mode + "'");
  r.op = Field(form, "op");
  r.mobile = Field(form, "mobile");
  if (!r.op.empty() && !IsOperation(r.op)) Refuse("unknown op '" + r.op + "'");
  if (!r.mobile.empty() && !r.op.empty() && r.op != "Send") Refuse("mobile goes with op=Send");
  if (r.mode == FaultMode::Reject && !r.op.empty() && r.op != "Send")
    Refuse("reject answers only Send");
  // A mobile or reject narrows the rule to Send: mode=drop with mobile=123 and no op gets op Send,
  // so GetStatus calls are left alone.
  if (!r.mobile.empty() || r.mode == FaultMode::Reject) r.op = "Send";
  r.count = Number(form, "count", 0);
  // The fallback of -1 keeps an absent setting apart from a given 0, which is a real header value.
  r.retry_after = Number(form, "retry-after", -1);
  r.ms = Number(form, "ms", 0);
  CheckFits(r, form, can_be_cleared);
  return r;
}

bool Applies(const FaultRule& rule, const std::string& op, const std::string& mobile) {
  if (rule.mode == FaultMode::None || rule.mode == FaultMode::Refuse) return false;
  if (!rule.op.empty() && rule.op != op) return false;
  // A rule from ParseFaultRule that names a mobile has op Send, so calls of other operations were
  // already turned down above.
  return rule.mobile.empty() || rule.mobile == mobile;
}

std::string FaultRuleJson(const FaultRule& rule) {
  return std::string("{\"mode\":") + JsonString(FaultModeName(rule.mode)) +
         ",\"op\":" + JsonString(rule.op) + ",\"mobile\":" + JsonString(rule.mobile) +
         ",\"count\":" + std::to_string(rule.count) +
         ",\"retryAfter\":" + std::to_string(rule.retry_after) +
         ",\"ms\":" + std::to_string(rule.ms) + "}";
}

}  // namespace tavrel_sim
