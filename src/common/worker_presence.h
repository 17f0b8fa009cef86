// What a worker tells the host through its metrics (THostMetrics of include/sptavrel/host.h):
// that it runs, why it ended, and whether it reaches the database. The host supervises and
// reports on the workers from these alone, since the exports only tell whether any runs.
//
// Every call does nothing when the host keeps no metrics. A WorkerPresence belongs to its
// worker's thread once the run has begun (its constructor may run on another).
#pragma once

#include <sptavrel/host.h>

#include <cstdint>
#include <string>

#include "platform/env/env.h"

namespace sptavrel {

// The pipe's entry of the host's metrics; null when the host keeps none.
TPipeMetrics* HostPipeMetrics(THostContext* host, int32_t pipe_no);

class WorkerPresence {
 public:
  enum class Kind { Send, Status };
  // Counts the worker among the pipe's running ones.
  WorkerPresence(TPipeMetrics* pipe, Kind kind);
  ~WorkerPresence();  // Ended(), unless it came already
  WorkerPresence(const WorkerPresence&) = delete;
  WorkerPresence& operator=(const WorkerPresence&) = delete;

  // A line the worker logged (information or error): the last one before Ended is why it ended.
  void Note(const std::string& line) { last_line_ = line; }
  // The worker no longer counts as running; the last noted line becomes why the pipe's worker
  // of this kind ended. Once only: later calls do nothing.
  void Ended();

 private:
  TPipeMetrics* const pipe_;  // not owned; null: no metrics
  const Kind kind_;
  bool ended_ = false;
  std::string last_line_;
};

// One attempt to reach the database: `reached` clears the pipe's "away since", a failure sets it
// (from the first failure on). Does nothing for a null pipe.
void NoteDatabase(TPipeMetrics* pipe, bool reached, Env& env);

}  // namespace sptavrel
