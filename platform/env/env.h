// Clock, sleep, connected-state and file seam. Workers, the log and the content rules take an Env
// so that tests can run pauses of minutes and changes of day in virtual time, and the send journals
// reach their files through it, so that a test can make the disk misbehave.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env/locked_file.h"

namespace sptavrel {

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;
using SteadyClock = std::chrono::steady_clock;
using SteadyPoint = SteadyClock::time_point;
using Millis = std::chrono::milliseconds;

class Env {
 public:
  virtual ~Env() = default;
  // Local wall-clock time: stamps and dates only. It may step back or forward at any time.
  virtual TimePoint Now() = 0;
  // Monotonic time: every pause, lease and time-out is measured on it, so that a step of the
  // wall clock never lengthens or shortens one.
  virtual SteadyPoint SteadyNow() = 0;
  // Blocks the calling thread for the given (monotonic) time; virtual time in tests.
  virtual void SleepFor(Millis duration) = 0;
  // Whether the machine has a network connection at all (an up, non-loopback interface).
  virtual bool IsNetworkConnected() = 0;
  // A journal file, locked for the caller (locked_file.h); the real file unless overridden.
  virtual std::unique_ptr<LockedFile> OpenLockedFile(const std::string& path) {
    return OpenPosixLockedFile(path);
  }
  // The names in a folder; the real folder unless overridden.
  virtual std::vector<std::string> FolderEntries(const std::string& folder) {
    return PosixFolderEntries(folder);
  }
  // A journal file written anew (ReplacePosixLockedFile unless overridden).
  virtual std::unique_ptr<LockedFile> ReplaceLockedFile(const std::string& path,
                                                        const ContentsWriter& write) {
    return ReplacePosixLockedFile(path, write);
  }
  // Makes a folder's entries durable (PosixSyncFolder unless overridden).
  virtual void SyncFolder(const std::string& folder) { PosixSyncFolder(folder); }
};

// Sleeps `delay` in steps of at most `step`, asking `stopped` before each; false when it was
// asked to stop (then or at the end), so a stop cuts a pause short by at most one step.
bool SleepUnless(Env& env, Millis delay, const std::function<bool()>& stopped,
                 Millis step = Millis(100));

// The real environment; lives as long as the process (or the loaded plug-in).
Env& DefaultEnv();

// Forwards every call to another Env, so a test overrides just the method it needs.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env& target) : target_(target) {}
  TimePoint Now() override { return target_.Now(); }
  SteadyPoint SteadyNow() override { return target_.SteadyNow(); }
  void SleepFor(Millis duration) override { target_.SleepFor(duration); }
  bool IsNetworkConnected() override { return target_.IsNetworkConnected(); }
  std::unique_ptr<LockedFile> OpenLockedFile(const std::string& path) override {
    return target_.OpenLockedFile(path);
  }
  std::vector<std::string> FolderEntries(const std::string& folder) override {
    return target_.FolderEntries(folder);
  }
  std::unique_ptr<LockedFile> ReplaceLockedFile(const std::string& path,
                                                const ContentsWriter& write) override {
    return target_.ReplaceLockedFile(path, write);
  }
  void SyncFolder(const std::string& folder) override { target_.SyncFolder(folder); }

 private:
  Env& target_;
};

// Virtual time: moves only through Advance() and SetNow(), which move the wall clock and the
// monotonic clock together; StepWallClock() steps the wall clock alone, as an administrator or
// NTP would. A sleeping thread blocks until monotonic time reaches its deadline. Thread-safe.
class VirtualEnv : public Env {
 public:
  explicit VirtualEnv(TimePoint start);
  // Starts at the given local date and time.
  static TimePoint LocalTime(int year, int month, int day, int hour = 0, int minute = 0,
                             int second = 0, int millis = 0);

  TimePoint Now() override;
  SteadyPoint SteadyNow() override;
  void SleepFor(Millis duration) override;
  bool IsNetworkConnected() override;

  void Advance(Millis duration);
  void SetNow(TimePoint now);        // time passes up to `now`; a jump back is refused
  void StepWallClock(Millis delta);  // back (negative) or forward; wakes no sleeper
  void SetNetworkConnected(bool connected);
  // Number of threads blocked in SleepFor whose deadline virtual time has not reached; a thread
  // that Advance woke no longer counts, even before it runs again.
  int Sleepers();
  // Waits (in real time, at most `timeout`) until at least `count` threads sleep. True on success.
  bool WaitForSleepers(int count, Millis timeout = Millis(10000));
  // Advances in `step`s until `done()` holds or `limit` virtual time has passed, waiting after
  // each step for `sleepers` threads to park again. Returns whether done() held.
  template <class Pred>
  bool AdvanceUntil(Pred done, Millis step, Millis limit, int sleepers = 1) {
    for (Millis spent{0}; spent <= limit; spent += step) {
      if (done()) return true;
      WaitForSleepers(sleepers, Millis(2000));
      Advance(step);
    }
    return done();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  TimePoint now_;                         // guarded by mu_
  SteadyPoint steady_;                    // guarded by mu_
  std::multiset<SteadyPoint> deadlines_;  // guarded by mu_; one per thread in SleepFor
  int ParkedLocked() const;               // REQUIRES: mu_ held
  bool connected_ = true;                 // guarded by mu_
};

// Local calendar parts of a time point (localtime_r).
struct LocalParts {
  int year, month, day, hour, minute, second, millis;
};
LocalParts ToLocal(TimePoint t);
// "yyyymmdd", "yyyy-mm-dd", "hhmmsszzz", "[yyyy-mm-dd hh:mm:ss] "
std::string FormatDayCompact(TimePoint t);
std::string FormatDayDashed(TimePoint t);
std::string FormatTimeCompact(TimePoint t);
std::string FormatLogStamp(TimePoint t);

}  // namespace sptavrel
