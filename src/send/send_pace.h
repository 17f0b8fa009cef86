// How fast a send worker may submit after its account was held for its rate.
//
// A gateway that limits an account's sends per second answers the sends past the limit with a
// hold, and a held worker waits at least ten seconds before it asks again: without a pace it
// would spend most of its time held, at a tenth of the rate the account allows. So a hold that
// the next sign-in already finds cleared (a limit on the rate, not on the money) sets a pace a
// tenth below the rate the worker had reached in the second before the hold, and the pace rises
// by a twentieth per minute without a hold, so that a limit that was raised, or a worker of the
// pipe that stopped, is found again.
//
// Not thread-safe: it belongs to one worker.
#pragma once

#include <deque>

#include "platform/env/env.h"

namespace sptavrel {

class SendPace {
 public:
  explicit SendPace(Env& env) : env_(env) {}

  // An accepted send, now.
  void Sent();
  // A hold, now: notes the rate of the last second.
  void Held();
  // The hold cleared at the first sign-in: paces the sends from now on (unless no send was
  // accepted in the second before the hold, which shows no rate to keep below).
  void Limit();
  // How long until the next send may go; 0: now.
  Millis Wait();
  // A send goes now.
  void Turn() { last_turn_ = env_.SteadyNow(); }
  // Sends per second; 0: not paced.
  double Pace() const { return pace_; }

 private:
  void DropOlderThanASecond(SteadyPoint now);
  void Raise(SteadyPoint now);

  Env& env_;
  std::deque<SteadyPoint> recent_;  // accepted sends of the last second
  double rate_at_hold_ = 0;
  double pace_ = 0;
  SteadyPoint last_turn_{};
  SteadyPoint raised_at_{};
};

}  // namespace sptavrel
