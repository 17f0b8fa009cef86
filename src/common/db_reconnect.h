// The one rule for a worker whose database goes away (its fetch, its archive records, the status
// worker's reads and writes): reopen the connection with the host's current string and try again,
// 0.5 s after the first failure, doubling to 30 s, for as long as it takes or until a stop is
// asked. The operator reads one line when a worker loses the database and one when it is back,
// with how long it was away, not a line per attempt: four workers through an eleven-minute outage
// are a handful of lines.
//
// Not thread-safe: one per connection, on the thread that owns it.
#pragma once

#include <sptavrel/host.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "platform/db/db.h"
#include "platform/env/env.h"

namespace sptavrel {

class DbReconnector {
 public:
  static constexpr Millis kFirstPause{500};
  static constexpr Millis kLongestPause{30000};

  struct Context {
    db::Connection* Connection = nullptr;
    // The host's connection string as it is now (the host may have moved to another server).
    std::function<std::string()> ConnectionString;
    TServiceLog* Log = nullptr;
    // The line that ends an outage, before " (the database was away for N s)".
    std::string BackLine;
    const std::atomic<bool>* Stop = nullptr;         // may be null
    std::atomic<uint64_t>* Reconnections = nullptr;  // one per attempt to reopen; may be null
    // Told true when an outage begins and false when it ends (the host's health); may be null.
    std::function<void(bool away)> Away;
  };

  DbReconnector(Context context, Env& env);

  // After a transient failure `e`: tells it through `tell` when an outage begins (and again when
  // the kind of failure changes within it), reopens the connection and pauses before the caller
  // tries again. False when a stop was asked, before or during the pause.
  bool Recover(const std::exception& e, const std::function<void(const std::string&)>& tell);
  // The database answered: an outage under way ends with its line, and the next one starts its
  // pauses at 0.5 s again.
  void Answered();
  bool Away() const { return away_since_.has_value(); }

 private:
  void Reopen();
  bool StopAsked() const { return ctx_.Stop != nullptr && ctx_.Stop->load(); }

  Context ctx_;
  Env& env_;
  std::optional<SteadyPoint> away_since_;
  std::string told_kind_;
  Millis pause_{0};
};

}  // namespace sptavrel
