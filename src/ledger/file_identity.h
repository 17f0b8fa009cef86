// Whether a send worker's files are still the ones it opened: its journal, the state folder and
// the installation's id. A worker that went on with a journal someone removed (or with a state
// folder that was removed and made again, by a second host on the same home, say) would keep
// records no later start can read: whatever it sent and had not archived would be sent again
// once its leases ran out. So a worker looks, at least once a second while it sends and before
// each window of archive records is committed, and stops sending when any of them changed.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "platform/env/env.h"
#include "platform/fs/held_path.h"

namespace sptavrel {

// The files a send group shares, held open: the state folder and its instance file; and whether
// a worker of the group found any of its files changed, which ends the group's every worker (the
// installation's state is no longer what it was). Thread-safe.
class StateFiles {
 public:
  StateFiles() = default;  // holds nothing: only the journals are watched
  // REQUIRES: before any worker looks.
  void Hold(fs::HeldPath folder, fs::HeldPath instance) {
    folder_ = std::move(folder);
    instance_ = std::move(instance);
  }

  // Why the state is no longer the one opened ("the state folder /x was removed"), or "".
  std::string Changed() const;
  // A worker found `why`: every worker of the group stops.
  void MarkChanged(const std::string& why);

 private:
  fs::HeldPath folder_, instance_;
  mutable std::mutex mu_;
  std::string marked_;  // guarded by mu_
  std::atomic<bool> any_marked_{false};
};

// One worker's look at its files, at most once per `every` unless asked outright. Not
// thread-safe: it belongs to its worker.
class FileWatch {
 public:
  static constexpr Millis kEvery{1000};

  FileWatch(Env& env, const StateFiles* state, Millis every = kEvery)
      : env_(env), state_(state), every_(every) {}

  // Why the journal (`journal_moved`: its LockedFile::Moved) or the shared state changed, or "".
  // Looks when `every` has passed since the last look, or when `now` is set; "" otherwise.
  template <class JournalMoved>
  std::string Look(const JournalMoved& journal_moved, bool now) {
    const SteadyPoint t = env_.SteadyNow();
    if (!now && looked_ && t - last_ < every_) return {};
    looked_ = true;
    last_ = t;
    // The shared state first: a folder moved away takes the journal's name with it.
    std::string why = state_ != nullptr ? state_->Changed() : std::string();
    return why.empty() ? journal_moved() : why;
  }

 private:
  Env& env_;
  const StateFiles* state_;
  const Millis every_;
  bool looked_ = false;
  SteadyPoint last_{};
};

}  // namespace sptavrel
