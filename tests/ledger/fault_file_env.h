// An Env for the ledger's tests: time that passes at once when a thread sleeps (one thread
// drives everything, so a pause never blocks it), and a file layer that does what a disk and a
// dying process do: a write cut short, a disk that is full, a sync that fails, a process that dies
// at a chosen write, and a power cut that loses whatever was never synced, a file made since its
// folder was last synced included.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/env/env.h"

namespace sptavrel::testing {

// Thrown where a test makes the process die: nothing after it runs, as after a SIGKILL. Not an
// std::exception, so no handler of the code under test takes it for an error of its own.
struct SimulatedCrash {};

// Virtual time that a sleeping thread moves on itself, at once.
class SteppingEnv : public EnvWrapper {
 public:
  explicit SteppingEnv(VirtualEnv& clock) : EnvWrapper(clock), clock_(clock) {}
  void SleepFor(Millis duration) override;
  // Runs at every sleep, after the clock moved on (a test asks for a stop there, say).
  std::function<void(Millis)> OnSleep;
  int Sleeps() const { return sleeps_; }

 private:
  VirtualEnv& clock_;
  int sleeps_ = 0;
};

class FaultFileEnv : public EnvWrapper {
 public:
  explicit FaultFileEnv(Env& base) : EnvWrapper(base) {}
  std::unique_ptr<LockedFile> OpenLockedFile(const std::string& path) override;
  // A rewrite counts as one append for the faults below (a crash or a full disk meet it before
  // anything of the new file takes the name).
  std::unique_ptr<LockedFile> ReplaceLockedFile(const std::string& path,
                                                const ContentsWriter& write) override;
  void SyncFolder(const std::string& folder) override;

  // The faults count the appends made through this env from the moment they are set, from 1.
  void ShortWriteAt(int append);   // that append writes half its bytes, as a disk that filled up
  void FullFrom(int append);       // that append and every later one fail with ENOSPC
  void CrashAtAppend(int append);  // that append throws SimulatedCrash before writing anything
  void FailSyncs(bool fail) { fail_syncs_ = fail; }
  void Clear();

  int Appends() const { return appends_; }
  int Syncs() const { return syncs_; }
  // A power cut: every file opened through this env loses what was appended after its last sync,
  // and a file made through it is gone unless its folder was synced after it was made.
  // REQUIRES: none of them is open any more (the process is gone).
  void CutPower();

 private:
  friend class FaultyFile;
  // What the next append may do: its bytes, fewer, a failure or a crash.
  size_t NextAppend(size_t bytes);
  std::unique_ptr<LockedFile> Wrap(std::unique_ptr<LockedFile> real);
  void Renamed(const std::string& from, const std::string& to);

  std::map<std::string, size_t> synced_;  // per file: its length at the last sync
  std::set<std::string> unlisted_;        // files made since their folder was last synced
  int appends_ = 0;
  int short_at_ = 0, full_from_ = 0, crash_at_ = 0;
  bool fail_syncs_ = false;
  int syncs_ = 0;
};

}  // namespace sptavrel::testing
