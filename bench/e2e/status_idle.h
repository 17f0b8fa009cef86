// What the status worker costs while nothing is ready: smshost sends a queue of segments whose
// statuses the simulator keeps back for a day, then runs on for a while with every segment
// waiting; the window counts the simulator's GetStatus calls and the CPU of smshost, the server
// and the simulator.
#pragma once

#include <cstdint>
#include <string>

#include "bench/e2e/e2e_run.h"

namespace sptavrel::e2e {

struct IdleFigures {
  std::string Problem;  // empty when every segment was archived and the window ran
  int64_t Waiting = 0;  // segments waiting for their status in the window
  double WindowSeconds = 0;
  int64_t WindowPolls = 0;  // GetStatus calls in the window
  int64_t AllPolls = 0;     // from smshost's start to the window's end, sending included
  double HostCores = 0, ServerCores = 0, SimCores = 0;  // CPU seconds per second of the window

  double WindowPollsPerSegment() const { return Waiting > 0 ? double(WindowPolls) / Waiting : 0; }
  double AllPollsPerSegment() const { return Waiting > 0 ? double(AllPolls) / Waiting : 0; }
};

// `config.Messages` messages, then `idle_seconds` with all of them waiting.
IdleFigures RunStatusIdle(const RunConfig& config, int32_t idle_seconds);

}  // namespace sptavrel::e2e
