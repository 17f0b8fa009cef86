// The operations' port, served until a stop, that can refuse connections for a while: the port is
// closed (a client's connect is refused, as when the gateway is down) and opened again on the same
// number afterwards.
//
// Thread safety: Refuse, Reopen and Stop may be called from any thread, a request handler's
// included; Serve runs on one thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

namespace httplib {
class Server;
}

namespace tavrel_sim {

class RefusableListener {
 public:
  // `server` is bound to host:port already, and Serve is called next. `on_reopen` runs when a
  // refusal with an end is over.
  RefusableListener(httplib::Server& server, std::string host, int port,
                    std::function<void()> on_reopen);

  // Serves until Stop(); closed between a Refuse() and its end.
  void Serve();
  // Closes the port at once, and the connections on it but the one from `kept_peer_port` (the
  // request that asked, which still gets its answer). `length` 0: until Reopen().
  void Refuse(std::chrono::milliseconds length, int kept_peer_port);
  // Ends a refusal and returns once the port is open again (at most a few seconds).
  void Reopen();
  void Stop();

 private:
  void StopServing(std::unique_lock<std::mutex>& lock);  // REQUIRES: lock holds mu_
  bool WaitWhileRefused();  // false when a stop came; then the port stays closed
  bool Bind();              // false when a stop came

  httplib::Server& server_;
  const std::string host_;
  const int port_;
  const std::function<void()> on_reopen_;
  std::mutex mu_;
  std::condition_variable changed_;
  bool refusing_ = false;  // guarded by mu_
  bool stopping_ = false;  // guarded by mu_
  bool serving_ = true;    // guarded by mu_; the port is bound and Serve in (or entering) its loop
  bool open_ = true;       // guarded by mu_; the port takes connections
  std::chrono::steady_clock::time_point until_;  // guarded by mu_; max(): no end
};

}  // namespace tavrel_sim
