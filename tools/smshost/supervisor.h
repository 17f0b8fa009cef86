// `run` keeps what it wants running: a worker family (the send group, the status worker) with a
// wanted worker that has ended is stopped, freed and started again through the exports after a
// pause, 5 s doubling to 5 minutes (back to 5 s once it has run for 5 minutes), with one line
// each time that names why it ended. The library's own start rules stay as they are: a family
// is started again as a whole.
//
// What a restart cannot mend is not restarted: a pipe's own settings (no carriers, no
// configuration: the library reads Tavrel.ini when it is loaded) leave that pipe down, told
// once; another process on this installation (its journal or holder in use) makes the
// supervisor give up at once. It also gives up once nothing is left that can work, and, for a
// run that is to end once drained, when a family has ended three times in a row. `run` then
// ends with a failure code.
//
// Not thread-safe: the run loop's thread drives it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/smshost/worker_family.h"

namespace sptavrel::host {

class Supervisor {
 public:
  using Time = std::chrono::steady_clock::time_point;
  using Log = std::function<void(const std::string&)>;
  static constexpr std::chrono::seconds kFirstPause{5};
  static constexpr std::chrono::seconds kLongestPause{300};
  static constexpr int kEndsForAFinishingRun = 3;

  // `finishing`: the run ends once drained (`--until-drained`).
  Supervisor(Log log, bool finishing) : log_(std::move(log)), finishing_(finishing) {}

  // A family that the caller has started at `now`. REQUIRES: it outlives the supervisor.
  void Watch(WorkerFamily& family, Time now);
  void Tick(Time now);

  // Why it gave up; nullopt while it has not.
  const std::optional<std::string>& GaveUp() const { return gave_up_; }
  // One line per family that waits for its restart, for the health check.
  std::vector<std::string> Waiting(Time now) const;

  enum class Mend { Restart, Settings, Elsewhere };
  static Mend Classify(const std::string& ended);

 private:
  enum class Phase { Watching, Waiting, Stopping };
  struct Unit {
    WorkerFamily* Family;
    Phase State = Phase::Watching;
    Time StartedAt{}, RestartAt{};
    std::chrono::seconds Pause = kFirstPause;
    int EndsInARow = 0;
    bool SettingsOnly = false;  // down only where a restart cannot mend it
  };

  void Step(Unit& u, Time now);
  void Notice(Unit& u, Time now);
  void GiveUp(const std::string& why);
  bool NothingLeft() const;

  Log log_;
  bool finishing_;
  std::vector<Unit> units_;
  std::set<std::string> told_;  // shortfalls told as left down
  std::optional<std::string> gave_up_;
};

}  // namespace sptavrel::host
