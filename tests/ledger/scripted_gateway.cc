/*
 * Numbers each submission from 1 and settles its answer first: the next scripted outcome, or an
 * acceptance that carries the call's number. The hooks set for that number then run before and
 * after an accepted segment is counted, so a test can look in, or throw, on either side.
 */
#include "tests/ledger/scripted_gateway.h"

#include "src/contracts/gateway_replies.h"

namespace sptavrel::testing {

Outcome ScriptedGateway::Submit(const Account&, std::string_view mobile, std::string_view content) {
  const int call = ++calls_;
  Outcome result = Accepted("R" + std::to_string(call));
  if (!script_.empty()) {
    result = script_.front();
    script_.erase(script_.begin());
  }
  // The answer is fixed and its script entry spent by now, so a hook that throws here uses up the
  // call but leaves the segment uncounted.
  RunHooks(call, false);
  if (result.Accepted()) ++taken_[{std::string(mobile), std::string(content)}];
  RunHooks(call, true);
  return result;
}

void ScriptedGateway::During(int call, bool taken, std::function<void()> hook) {
  hooks_.push_back({call, taken, std::move(hook)});
}

void ScriptedGateway::RunHooks(int call, bool taken) {
  // A hook must not add or clear hooks, which would change the vector under this loop.
  for (const Hook& hook : hooks_)
    if (hook.Call == call && hook.Taken == taken) hook.Run();
}

int ScriptedGateway::Taken(const std::string& mobile, const std::string& content) const {
  auto it = taken_.find({mobile, content});
  return it == taken_.end() ? 0 : it->second;
}

// The outcome the reply `reply` gives: the reply rules are the gateway's, as in production.
Outcome ScriptedGateway::Accepted(const std::string& reference) {
  return OutcomeOfReply("success;0;" + reference);
}

Outcome ScriptedGateway::Rejected(const std::string& cause) {
  return OutcomeOfReply("fail;" + cause);
}

Outcome ScriptedGateway::Held(const std::string& cause) { return OutcomeOfReply("hold;" + cause); }

Outcome ScriptedGateway::Unavailable(const std::string& cause, int32_t http) {
  Outcome o = OutcomeOfFailure(cause);
  o.What = Outcome::Kind::Unavailable;
  o.HttpStatus = http;
  return o;
}

Outcome ScriptedGateway::Unknown(const std::string& cause) {
  Outcome o = OutcomeOfFailure(cause);
  o.What = Outcome::Kind::Unknown;
  return o;
}

}  // namespace sptavrel::testing
