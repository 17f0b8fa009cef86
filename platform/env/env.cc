/*
 * Answers the time, sleep and network questions either from the operating system or from a
 * simulated clock. The simulated side keeps a wall clock, a monotonic clock and the deadlines of
 * its sleeping threads under one mutex. Sleepers and threads waiting for sleepers share one
 * condition variable, so a change that could satisfy either notifies all of them, and each
 * rechecks its own condition. The calendar and stamp helpers at the end all go through one
 * conversion to local time.
 */
#include "platform/env/env.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <thread>

namespace sptavrel {
namespace {

class RealEnv : public Env {
 public:
  TimePoint Now() override { return Clock::now(); }
  SteadyPoint SteadyNow() override { return SteadyClock::now(); }
  void SleepFor(Millis duration) override { std::this_thread::sleep_for(duration); }
  bool IsNetworkConnected() override {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool up = false;
    for (ifaddrs* a = list; a != nullptr && !up; a = a->ifa_next) {
      // An interface may be listed without an address, so the pointer is checked before its family
      // is read.
      if (a->ifa_addr == nullptr) continue;
      int family = a->ifa_addr->sa_family;
      bool running = (a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING);
      up = running && !(a->ifa_flags & IFF_LOOPBACK) && (family == AF_INET || family == AF_INET6);
    }
    freeifaddrs(list);
    return up;
  }
};

}  // namespace

// With a delay of 250 ms and a step of 100 ms it sleeps 100, 100 and 50 ms and asks `stopped` four
// times. A zero or negative delay asks once and sleeps not at all. `step` must be positive, or the
// loop would make no progress.
bool SleepUnless(Env& env, Millis delay, const std::function<bool()>& stopped, Millis step) {
  for (Millis slept{0}; slept < delay; slept += step) {
    if (stopped()) return false;
    env.SleepFor(std::min(step, delay - slept));
  }
  return !stopped();
}

Env& DefaultEnv() {
  static RealEnv env;
  return env;
}

// The monotonic clock starts a day after its epoch, so that a test can subtract from it freely.
VirtualEnv::VirtualEnv(TimePoint start)
    : now_(start), steady_(SteadyPoint() + std::chrono::hours(24)) {}

TimePoint VirtualEnv::LocalTime(int year, int month, int day, int hour, int minute, int second,
                                int millis) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value lets mktime work out whether daylight saving time applies on that date.
  tm.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&tm)) + Millis(millis);
}

TimePoint VirtualEnv::Now() {
  std::lock_guard<std::mutex> lock(mu_);
  return now_;
}

SteadyPoint VirtualEnv::SteadyNow() {
  std::lock_guard<std::mutex> lock(mu_);
  return steady_;
}

void VirtualEnv::SleepFor(Millis duration) {
  std::unique_lock<std::mutex> lock(mu_);
  SteadyPoint deadline = steady_ + duration;
  // The iterator is kept because several threads may share a deadline: erasing by value would drop
  // their entries too. The entry goes in before the notification, so WaitForSleepers counts this
  // thread when it wakes.
  auto entry = deadlines_.insert(deadline);
  changed_.notify_all();
  changed_.wait(lock, [&] { return steady_ >= deadline; });
  deadlines_.erase(entry);
  changed_.notify_all();
}

bool VirtualEnv::IsNetworkConnected() {
  std::lock_guard<std::mutex> lock(mu_);
  return connected_;
}

void VirtualEnv::Advance(Millis duration) {
  std::lock_guard<std::mutex> lock(mu_);
  now_ += duration;
  steady_ += duration;
  changed_.notify_all();
}

void VirtualEnv::SetNow(TimePoint now) {
  std::lock_guard<std::mutex> lock(mu_);
  if (now > now_) {
    // The monotonic clock must move first, while `now_` still holds the old time the difference is
    // taken from.
    steady_ += now - now_;
    now_ = now;
  }
  changed_.notify_all();
}

void VirtualEnv::StepWallClock(Millis delta) {
  std::lock_guard<std::mutex> lock(mu_);
  now_ += delta;
  changed_.notify_all();
}

void VirtualEnv::SetNetworkConnected(bool connected) {
  std::lock_guard<std::mutex> lock(mu_);
  connected_ = connected;
}

int VirtualEnv::Sleepers() {
  std::lock_guard<std::mutex> lock(mu_);
  return ParkedLocked();
}

// A sleeper whose deadline has come is on its way out, so a test that waits for threads to park
// again after Advance does not mistake it for one still parked.
int VirtualEnv::ParkedLocked() const {
  // upper_bound skips deadlines equal to `steady_`, matching the `>=` that ends a sleep. With
  // deadlines at 5, 10 and 10 s, a clock at 5 s gives 2 and at 10 s gives 0.
  auto first_waiting = deadlines_.upper_bound(steady_);
  return static_cast<int>(std::distance(first_waiting, deadlines_.end()));
}

bool VirtualEnv::WaitForSleepers(int count, Millis timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return ParkedLocked() >= count; });
}

LocalParts ToLocal(TimePoint t) {
  std::time_t secs = Clock::to_time_t(t);
  // to_time_t may round; take the floor so the milliseconds stay within 0..999.
  if (Clock::from_time_t(secs) > t) --secs;
  // For a time 250 ms before the epoch, `secs` is -1 and this gives 750.
  auto ms = std::chrono::duration_cast<Millis>(t - Clock::from_time_t(secs)).count();
  std::tm tm{};
  localtime_r(&secs, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,          tm.tm_hour,
          tm.tm_min,         tm.tm_sec,     static_cast<int>(ms)};
}

std::string FormatDayCompact(TimePoint t) {
  LocalParts p = ToLocal(t);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", p.year, p.month, p.day);
  return buf;
}

std::string FormatDayDashed(TimePoint t) {
  LocalParts p = ToLocal(t);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
  return buf;
}

std::string FormatTimeCompact(TimePoint t) {
  LocalParts p = ToLocal(t);
  char buf[16];
  // 09:05:03.007 becomes "090503007"; the zero padding keeps the fields at fixed positions.
  std::snprintf(buf, sizeof buf, "%02d%02d%02d%03d", p.hour, p.minute, p.second, p.millis);
  return buf;
}

std::string FormatLogStamp(TimePoint t) {
  LocalParts p = ToLocal(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "[%04d-%02d-%02d %02d:%02d:%02d] ", p.year, p.month, p.day, p.hour,
                p.minute, p.second);
  return buf;
}

}  // namespace sptavrel
