// A gateway that answers as a test says, in the test's own thread: each call's outcome from a
// script (accepted, with a fresh reference, once the script is out), a hook that runs during a
// chosen call (before or after the gateway took the segment: a crash, another worker's turn, a
// look at the journal), and a count of what it took per segment, which is what a real gateway
// charges for.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "src/contracts/gateway.h"

namespace sptavrel::testing {

class ScriptedGateway : public Gateway {
 public:
  Account SignIn() override { return {1, "REF1", "100"}; }
  Outcome Submit(const Account& account, std::string_view mobile,
                 std::string_view content) override;
  StatusReply Status(const Account&, std::string_view) override { return {}; }

  // The outcomes of the next calls, in order.
  void Script(std::vector<Outcome> outcomes) { script_ = std::move(outcomes); }
  // Runs during call `call` (counted from 1): before the gateway takes the segment, or after.
  void During(int call, bool taken, std::function<void()> hook);
  void ClearHooks() { hooks_.clear(); }

  int Calls() const { return calls_; }
  // Segments the gateway took for this mobile and content.
  int Taken(const std::string& mobile, const std::string& content) const;

  static Outcome Accepted(const std::string& reference);
  static Outcome Rejected(const std::string& cause);
  static Outcome Held(const std::string& cause);
  // A call that could not be made (`http` 0), or an answer that said "not now".
  static Outcome Unavailable(const std::string& cause, int32_t http = 0);
  static Outcome Unknown(const std::string& cause);

 private:
  struct Hook {
    int Call;
    bool Taken;
    std::function<void()> Run;
  };
  void RunHooks(int call, bool taken);

  std::vector<Outcome> script_;
  std::vector<Hook> hooks_;
  std::map<std::pair<std::string, std::string>, int> taken_;
  int calls_ = 0;
};

}  // namespace sptavrel::testing
