// One measured run of the end-to-end bench: a fresh database on the private server, the gateway
// simulator, a loaded queue, and a child program that sends it all (smshost, or the plain loop
// of baseline_loop.h), watched from outside until it exits.
//
// Neither program's start-up counts: smshost starts its workers one second apart, so its queue is
// held back until every worker (and the status worker) has logged its start, and the clock runs
// from the first archived segment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sptavrel::e2e {

class PrivateServer;

struct RunConfig {
  int32_t Pipes = 1;
  int32_t Workers = 1;  // in all, the same number on every pipe
  int64_t Messages = 20000;
  int32_t TimeoutSeconds = 300;
  std::string WorkDir;          // this run's own folder
  int32_t BaselinePauseMs = 0;  // the plain loop's pause after each batch
  std::vector<int> Cpus;        // smshost or the plain loop (and the server, pinned by it)
  std::vector<int> SimCpus;     // the simulator
  const PrivateServer* Server = nullptr;
  int64_t Archived = 0;     // archive rows there before the run (of another pipe)
  int64_t OtherQueued = 0;  // queued rows of another pipe, which the run never takes
  int32_t FetchMaxCnt = 500;
};

struct Figures {
  std::string Problem;  // empty when the queue drained and every check held
  int64_t Messages = 0;
  int64_t Segments = 0;
  double SendSeconds = 0;    // first archived segment to the last
  double SteadySeconds = 0;  // from 10% of the segments archived to 90%
  double DrainSeconds = 0;   // first archived segment to the exit (status collected)
  double CpuSeconds = 0;     // the child's user and system time
  double ServerCpuSeconds = 0;  // the database server's, from the run's start to its end
  double SimCpuSeconds = 0;     // the gateway simulator's
  long PeakRssKiB = 0;       // the child's maximum resident set

  // Rates over the middle 80% of the archive, which leaves out both the workers' ramp (the
  // first fetches spread over a second) and the tail (the last batches held by a few).
  double MessagesPerSecond() const { return Rate(Messages, SteadySeconds, 0.8); }
  double SegmentsPerSecond() const { return Rate(Segments, SteadySeconds, 0.8); }
  // Over the whole sending, first archived segment to the last.
  double OverallMessagesPerSecond() const { return Rate(Messages, SendSeconds, 1); }
  double CpuPer1000() const { return Messages > 0 ? CpuSeconds * 1000 / Messages : 0; }
  // CPU seconds per 1,000 segments.
  static double Per1000(double seconds, int64_t segments) {
    return segments > 0 ? seconds * 1000 / segments : 0;
  }

 private:
  static double Rate(int64_t count, double seconds, double share) {
    return seconds > 0 ? count * share / seconds : 0;
  }
};

// SIGINT and SIGTERM end the current run (its child is killed, the run throws) instead of the
// harness, so that the private server is still stopped.
void InstallInterruptHandler();

// smshost run --until-drained with the send and status workers of the pipes.
Figures RunPipeline(const RunConfig& config);
// The plain loop with as many threads as workers.
Figures RunBaseline(const RunConfig& config);

}  // namespace sptavrel::e2e
