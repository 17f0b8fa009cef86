/*
 * Starts the plug-in's send group and reports, for it and for the status worker, which wanted
 * workers the metrics show as down. Start and Built share building_: a start sets it, and asking
 * Built until it returns true is what frees the starter. Down does not look at building_, so the
 * caller has to ask Built first.
 */
#include "tools/smshost/worker_family.h"

#include <utility>

#include "tools/smshost/health.h"

namespace sptavrel::host {

SendFamily::SendFamily(Plugin& plugin, THostContext* host, THostMetrics& metrics,
                       std::function<std::string()> last_error)
    : p_(plugin), host_(host), metrics_(metrics), last_error_(std::move(last_error)) {}

void SendFamily::Start() {
  p_.StartTavrelSendThread(host_);
  building_ = true;
}

// The starter is freed once it has finished, as the calling order of the exports wants.
bool SendFamily::Built() {
  if (building_ && p_.TavrelSendThreadIsStarting() == 0) {
    p_.FreeTavrelSendThreadStartingThread();
    building_ = false;
  }
  // Also true before the first Start, since building_ begins as false.
  return !building_;
}

std::vector<Shortfall> SendFamily::Down() {
  std::vector<Shortfall> down;
  for (const PipeWorkers& p : ReadWorkers(metrics_)) {
    if (!p.SendDown()) continue;
    down.push_back({"pipe " + std::to_string(p.PipeNo) + ": " + std::to_string(p.SendRunning) +
                        " of " + std::to_string(p.SendWanted) + " send workers running",
                    p.SendEnded.empty() ? last_error_() : p.SendEnded});
  }
  return down;
}

std::vector<Shortfall> StatusFamily::Down() {
  if (p_.TavrelStatusThreadIsRunning() != 0) return {};
  Shortfall s{"the status worker is not running", ""};
  for (const PipeWorkers& p : ReadWorkers(metrics_)) {
    if (p.StatusWanted == 0) continue;
    s.Text = "pipe " + std::to_string(p.PipeNo) + ": " + s.Text;
    s.Ended = p.StatusEnded;
  }
  // When no pipe's own last line is known, the host's last error is the reason shown.
  if (s.Ended.empty()) s.Ended = last_error_();
  return {s};
}

}  // namespace sptavrel::host
