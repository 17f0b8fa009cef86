#include "tools/tavrel-gateway/listener.h"

#include <httplib.h>

#include <cstdio>
#include <thread>

#include "tools/tavrel-gateway/connections.h"

namespace tavrel_sim {

RefusableListener::RefusableListener(httplib::Server& server, std::string host, int port,
                                     std::function<void()> on_reopen)
    : server_(server), host_(std::move(host)), port_(port), on_reopen_(std::move(on_reopen)) {}

void RefusableListener::Serve() {
  for (;;) {
    server_.listen_after_bind();
    {
      std::lock_guard<std::mutex> lock(mu_);
      serving_ = false;
    }
    if (!WaitWhileRefused() || !Bind()) return;
  }
}

bool RefusableListener::WaitWhileRefused() {
  const auto no_end = std::chrono::steady_clock::time_point::max();
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (stopping_) return false;
    if (!refusing_) return true;
    if (until_ != no_end && std::chrono::steady_clock::now() >= until_) {
      refusing_ = false;
      lock.unlock();
      on_reopen_();
      return true;
    }
    // A wait until max() would overflow the clock's arithmetic.
    until_ == no_end ? changed_.wait(lock) : (void)changed_.wait_until(lock, until_);
  }
}

// Binds again unless a refusal or a stop came meanwhile; the check and the bind are one step under
// the lock, so a refusal either keeps the port closed or finds it served. The port's number may
// linger a moment in the kernel after it was closed.
bool RefusableListener::Bind() {
  for (int failures = 0;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return false;
      if (!refusing_ && server_.bind_to_port(host_.c_str(), port_)) {
        serving_ = open_ = true;
        changed_.notify_all();
        break;
      }
    }
    if (!WaitWhileRefused()) return false;
    if (++failures == 100) {
      std::fprintf(stderr, "tavrel-gateway: cannot listen on port %d again yet; trying on\n",
                   port_);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  RaiseListenBacklog(port_);
  return true;
}

// cpp-httplib's stop() closes the listening socket only while its listen loop runs, which it
// marks a moment after Serve enters it: wait for that mark rather than lose the stop.
void RefusableListener::StopServing(std::unique_lock<std::mutex>& lock) {
  while (serving_ && !server_.is_running()) {
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.lock();
  }
  if (serving_) server_.stop();
}

void RefusableListener::Refuse(std::chrono::milliseconds length, int kept_peer_port) {
  {
    std::unique_lock<std::mutex> lock(mu_);
    refusing_ = true;
    open_ = false;
    until_ = length.count() > 0 ? std::chrono::steady_clock::now() + length
                                : std::chrono::steady_clock::time_point::max();
    StopServing(lock);
    changed_.notify_all();
  }
  // Kept connections would go on being answered; a gateway that went down closed them.
  CloseConnections(port_, kept_peer_port);
}

void RefusableListener::Reopen() {
  std::unique_lock<std::mutex> lock(mu_);
  refusing_ = false;
  changed_.notify_all();
  changed_.wait_for(lock, std::chrono::seconds(5), [this] { return open_ || stopping_; });
}

void RefusableListener::Stop() {
  std::unique_lock<std::mutex> lock(mu_);
  stopping_ = true;
  StopServing(lock);
  changed_.notify_all();
}

}  // namespace tavrel_sim
