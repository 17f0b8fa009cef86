// One measured run of the end-to-end bench: a fresh database on the private server, the gateway
// simulator, a loaded queue, and a child program that sends it all (smshost, or the plain loop
// of baseline_loop.h), watched from outside until it exits.
//
// The clock starts at the first archived segment, so neither program's start-up counts: smshost
// starts its workers one second apart, and its queue is held back until every worker (and the
// status worker) has logged its start.
#pragma once

#include <cstdint>
#include <string>

namespace sptavrel::e2e {

struct RunConfig {
  int32_t Pipes = 1;
  int32_t Workers = 1;  // in all, the same number on every pipe
  int64_t Messages = 20000;
  int32_t TimeoutSeconds = 300;
  std::string WorkDir;  // this run's own folder
};

struct Figures {
  std::string Problem;  // empty when the queue drained and every check held
  int64_t Messages = 0;
  int64_t Segments = 0;
  double SendSeconds = 0;   // first archived segment to the last
  double DrainSeconds = 0;  // first archived segment to the exit (status collected)
  double CpuSeconds = 0;    // the child's user and system time
  long PeakRssKiB = 0;      // the child's maximum resident set

  double MessagesPerSecond() const { return SendSeconds > 0 ? Messages / SendSeconds : 0; }
  double SegmentsPerSecond() const { return SendSeconds > 0 ? Segments / SendSeconds : 0; }
  double CpuPer1000() const { return Messages > 0 ? CpuSeconds * 1000 / Messages : 0; }
};

// SIGINT and SIGTERM end the current run (its child is killed, the run throws) instead of the
// harness, so that the private server is still stopped.
void InstallInterruptHandler();

// smshost run --until-drained with the send and status workers of the pipes.
Figures RunPipeline(const RunConfig& config);
// The plain loop with as many threads as workers.
Figures RunBaseline(const RunConfig& config);

}  // namespace sptavrel::e2e
