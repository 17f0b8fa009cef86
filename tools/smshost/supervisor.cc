#include "tools/smshost/supervisor.h"

#include <algorithm>

#include "src/common/log_text.h"

namespace sptavrel::host {
namespace {

bool Mentions(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

std::string Told(const std::vector<Shortfall>& shortfalls) {
  std::string out;
  for (const Shortfall& s : shortfalls) {
    if (!out.empty()) out += "; ";
    out += s.Text;
    if (!s.Ended.empty()) out += " (last: " + SafeLogText(s.Ended, 240) + ")";
  }
  return out;
}

}  // namespace

Supervisor::Mend Supervisor::Classify(const std::string& ended) {
  // Another smshost (or a copy of this installation) runs these workers: restarting would only
  // meet it again.
  if (Mentions(ended, "is in use by another session") ||
      Mentions(ended, "is in use by another writer"))
    return Mend::Elsewhere;
  // The library reads Tavrel.ini once, when it is loaded: its workers meet the same settings
  // after any restart through the exports.
  if (Mentions(ended, "未找到相应的配置信息") || Mentions(ended, "请先选择要发送的手机号码类型"))
    return Mend::Settings;
  return Mend::Restart;
}

void Supervisor::Watch(WorkerFamily& family, Time now) {
  Unit u;
  u.Family = &family;
  u.StartedAt = now;
  units_.push_back(u);
}

void Supervisor::Tick(Time now) {
  for (Unit& u : units_) {
    if (gave_up_) return;
    Step(u, now);
  }
  if (!gave_up_ && NothingLeft())
    GiveUp(
        "nothing is left that can work: every wanted worker has ended for a reason that a "
        "restart cannot mend");
}

void Supervisor::Step(Unit& u, Time now) {
  switch (u.State) {
    case Phase::Watching:
      Notice(u, now);
      return;
    case Phase::Waiting:
      if (now < u.RestartAt) return;
      u.Family->Stop();
      u.State = Phase::Stopping;
      [[fallthrough]];
    case Phase::Stopping:
      if (u.Family->Running()) return;  // its workers finish their current call first
      u.Family->Free();
      u.Family->Start();
      u.StartedAt = now;
      u.State = Phase::Watching;
      return;
  }
}

void Supervisor::Notice(Unit& u, Time now) {
  if (!u.Family->Built()) return;
  if (now - u.StartedAt >= kLongestPause) {
    u.Pause = kFirstPause;  // it worked for a good while: an end now is a new story
    u.EndsInARow = 0;
  }
  std::vector<Shortfall> restart;
  bool settings = false;
  for (const Shortfall& s : u.Family->Down()) {
    switch (Classify(s.Ended)) {
      case Mend::Elsewhere:
        return GiveUp(u.Family->Name() + " cannot run here: " + Told({s}));
      case Mend::Settings:
        settings = true;
        if (told_.insert(s.Text).second)
          log_("smshost: " + Told({s}) + "; a restart cannot mend this, so it stays down");
        break;
      case Mend::Restart:
        restart.push_back(s);
        break;
    }
  }
  u.SettingsOnly = settings && restart.empty();
  if (restart.empty()) return;
  if (finishing_ && ++u.EndsInARow >= kEndsForAFinishingRun)
    return GiveUp(u.Family->Name() + " ended " + std::to_string(u.EndsInARow) +
                  " times in a row: " + Told(restart));
  u.RestartAt = now + u.Pause;
  log_("smshost: " + Told(restart) + "; starting " + u.Family->Name() + " again in " +
       std::to_string(u.Pause.count()) + " s");
  u.Pause = std::min(u.Pause * 2, kLongestPause);
  u.State = Phase::Waiting;
}

void Supervisor::GiveUp(const std::string& why) {
  gave_up_ = why;
  log_("smshost: giving up: " + why);
}

// No worker runs, none is to be started again, and some wanted worker is down for its settings.
bool Supervisor::NothingLeft() const {
  bool settings = false;
  for (const Unit& u : units_) {
    if (u.State != Phase::Watching || u.Family->Running()) return false;
    settings = settings || u.SettingsOnly;
  }
  return settings;
}

std::vector<std::string> Supervisor::Waiting(Time now) const {
  std::vector<std::string> lines;
  for (const Unit& u : units_) {
    if (u.State == Phase::Watching) continue;
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(u.RestartAt - now);
    lines.push_back(u.Family->Name() +
                    (u.State == Phase::Stopping
                         ? ": stopping, to be started again"
                         : ": to be started again in " +
                               std::to_string(std::max<int64_t>(left.count(), 0)) + " s"));
  }
  return lines;
}

}  // namespace sptavrel::host
