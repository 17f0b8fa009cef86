/*
 * Turns the workers' live counters into a health verdict and holds the latest one for other
 * threads. ReadWorkers copies the shared metrics under their locks, DecideHealth judges the copies
 * without locking, and HealthBoard guards the stored result with its own mutex.
 */
#include "tools/smshost/health.h"

#include <algorithm>

#include "src/common/log_text.h"

namespace sptavrel::host {

std::vector<PipeWorkers> ReadWorkers(THostMetrics& metrics) {
  std::vector<PipeWorkers> out;
  // Held for the whole loop so that the list of pipes stays put; each pipe's own locks are taken
  // inside it, one at a time.
  std::lock_guard<std::mutex> lock(metrics.Lock);
  for (TPipeMetrics& m : metrics.Pipes) {
    PipeWorkers p;
    p.PipeNo = m.PipeNo;
    p.SendWanted = m.SendWanted.load();
    p.SendRunning = m.SendRunning.load();
    p.StatusWanted = m.StatusWanted.load();
    p.StatusRunning = m.StatusRunning.load();
    p.DatabaseAwaySince = m.DatabaseAwaySince.load();
    // Microseconds become whole seconds: 1,500,000 gives 1, and anything under a second gives 0,
    // which counts as not away.
    p.GatewayAwaySince = m.GatewayAwaySinceUnixMicros.load() / 1000000;
    if (p.GatewayAwaySince > 0) {
      std::lock_guard<std::mutex> cause(m.CauseLock);
      p.GatewayCause = m.GatewayCause;
    }
    {
      std::lock_guard<std::mutex> ended(m.EndedLock);
      p.SendEnded = m.SendEnded;
      p.StatusEnded = m.StatusEnded;
    }
    out.push_back(std::move(p));
  }
  std::sort(out.begin(), out.end(),
            [](const PipeWorkers& a, const PipeWorkers& b) { return a.PipeNo < b.PipeNo; });
  return out;
}

Health DecideHealth(const std::vector<PipeWorkers>& pipes, const std::vector<Shortfall>& down,
                    const std::vector<std::string>& extra, int64_t now) {
  std::string body;
  int64_t away = 0;
  for (const PipeWorkers& p : pipes)
    if (p.DatabaseAwaySince > 0 && (away == 0 || p.DatabaseAwaySince < away))
      away = p.DatabaseAwaySince;
  if (away > 0)
    body += "the database has been away for " + std::to_string(std::max<int64_t>(now - away, 0)) +
            " s\n";
  // Why a worker ended comes from the gateway or the server as often as not: visible
  // characters only, and short.
  for (const PipeWorkers& p : pipes)
    if (p.GatewayAwaySince > 0)
      body += "pipe " + std::to_string(p.PipeNo) + ": its gateway has been away for " +
              std::to_string(std::max<int64_t>(now - p.GatewayAwaySince, 0)) + " s (last: " +
              SafeLogText(p.GatewayCause, 240) + ")\n";
  for (const Shortfall& s : down)
    body += s.Text + (s.Ended.empty() ? "" : " (last: " + SafeLogText(s.Ended, 240) + ")") + "\n";
  for (const std::string& line : extra) body += line + "\n";
  // Any line makes the verdict unhealthy, including one passed in through extra.
  if (body.empty()) return {true, "ok\n"};
  return {false, body};
}

void HealthBoard::Set(Health health) {
  std::lock_guard<std::mutex> lock(mu_);
  health_ = std::move(health);
}

// Returns a copy, so the caller can use it after the lock is released.
Health HealthBoard::Get() const {
  std::lock_guard<std::mutex> lock(mu_);
  return health_;
}

}  // namespace sptavrel::host
