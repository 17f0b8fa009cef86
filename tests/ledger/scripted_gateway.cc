#include "tests/ledger/scripted_gateway.h"

#include <algorithm>

namespace sptavrel::testing {

Outcome ScriptedGateway::Submit(const Account&, std::string_view mobile, std::string_view content) {
  const int call = ++calls_;
  Outcome result = Accepted("R" + std::to_string(call));
  if (!script_.empty()) {
    result = script_.front();
    script_.erase(script_.begin());
  }
  RunHooks(call, false);
  if (result.Accepted()) ++taken_[{std::string(mobile), std::string(content)}];
  RunHooks(call, true);
  return result;
}

void ScriptedGateway::During(int call, bool taken, std::function<void()> hook) {
  hooks_.push_back({call, taken, std::move(hook)});
}

void ScriptedGateway::RunHooks(int call, bool taken) {
  for (const Hook& hook : hooks_)
    if (hook.Call == call && hook.Taken == taken) hook.Run();
}

int ScriptedGateway::Taken(const std::string& mobile, const std::string& content) const {
  auto it = taken_.find({mobile, content});
  return it == taken_.end() ? 0 : it->second;
}

int ScriptedGateway::MostTakenOfOne() const {
  int most = 0;
  for (const auto& [segment, n] : taken_) most = std::max(most, n);
  return most;
}

int ScriptedGateway::TakenInAll() const {
  int all = 0;
  for (const auto& [segment, n] : taken_) all += n;
  return all;
}

Outcome ScriptedGateway::Accepted(const std::string& reference) {
  Outcome o;
  o.What = Outcome::Kind::Accepted;
  o.Reference = reference;
  o.Reply = "success;0;" + reference;
  return o;
}

Outcome ScriptedGateway::Rejected(const std::string& cause) {
  Outcome o;
  o.Cause = cause;
  o.Reply = "fail;" + cause;
  return o;
}

Outcome ScriptedGateway::Held(const std::string& cause) {
  Outcome o;
  o.What = Outcome::Kind::Held;
  o.Cause = cause;
  o.Reply = "hold;" + cause;
  return o;
}

}  // namespace sptavrel::testing
