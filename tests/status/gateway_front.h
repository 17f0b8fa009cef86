// An HTTP front before the gateway simulator: it forwards every operation unchanged, except the
// GetStatus replies of references a test picks, which it fails (HTTP 500) or pads with blanks and
// control characters. It stands for a gateway that misbehaves for single messages only. A test
// may also have something done while one reference's status is asked (a stop, say).
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace sptavrel::testing {

class GatewayFront {
 public:
  // `sim_url`: the simulator's base, "http://127.0.0.1:PORT/BASE".
  explicit GatewayFront(const std::string& sim_url);
  ~GatewayFront();
  std::string Url() const;  // this front's base, with the simulator's base path

  void FailStatusOf(const std::string& reference);
  void PadStatusOf(const std::string& reference, const std::string& before,
                   const std::string& after);
  // `then` runs on the front's thread when the status of `reference` is asked, before it is
  // answered.
  void WhenStatusOf(const std::string& reference, std::function<void()> then);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sptavrel::testing
