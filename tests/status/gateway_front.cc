/*
 * Runs an HTTP server on the loopback that relays form posts to the simulator and can spoil the
 * exchange for chosen message references. The constructor splits the simulator's address, binds a
 * free port and returns once the server thread accepts connections; the destructor stops and joins
 * that thread. A POST under the base path reaches Forward, which runs a hook, may refuse, relays
 * the body and may wrap the reply, in that order. Tests register references from their own thread
 * while requests are handled, so one mutex guards the three maps.
 */
#include "tests/status/gateway_front.h"

#include <httplib.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace sptavrel::testing {
namespace {

struct Pad {
  std::string before, after;
};

// The msgref field of a form body (references are plain letters and digits).
std::string MsgRef(const std::string& body) {
  for (size_t at = 0; at < body.size();) {
    size_t end = body.find('&', at);
    if (end == std::string::npos) end = body.size();
    std::string field = body.substr(at, end - at);
    // The prefix is 7 characters long: for "user=a&msgref=A1" the first field ends at 6, the scan
    // goes on at 7 and "A1" is returned. A last field without '&' ends at the body's size, which
    // also ends the loop.
    if (field.rfind("msgref=", 0) == 0) return httplib::detail::decode_url(field.substr(7), true);
    at = end + 1;
  }
  return {};
}

}  // namespace

struct GatewayFront::Impl {
  std::string sim_host, base;
  int sim_port = 0, port = 0;
  httplib::Server server;
  std::thread thread;
  std::mutex mu;
  std::map<std::string, bool> failing;                 // guarded by mu
  std::map<std::string, Pad> padded;                   // guarded by mu
  std::map<std::string, std::function<void()>> hooks;  // guarded by mu

  void Forward(const httplib::Request& req, httplib::Response& res) {
    std::string op = req.matches[1];
    // Other operations get an empty reference, so entries registered under a real reference leave
    // them alone.
    std::string ref = op == "GetStatus" ? MsgRef(req.body) : std::string();
    // Copied under the lock but run outside it: a hook may call FailStatusOf or PadStatusOf
    // without deadlock, and what it sets already applies to this request.
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (auto it = hooks.find(ref); it != hooks.end()) hook = it->second;
    }
    if (hook) hook();
    {
      std::lock_guard<std::mutex> lock(mu);
      if (failing.count(ref)) {
        res.status = 500;
        res.set_content("front refuses this message\n", "text/plain");
        return;
      }
    }
    httplib::Client sim(sim_host, sim_port);
    auto answer = sim.Post(base + "/" + op, req.body, "application/x-www-form-urlencoded");
    if (!answer) {
      res.status = 502;
      return;
    }
    std::string body = answer->body;
    {
      std::lock_guard<std::mutex> lock(mu);
      auto it = padded.find(ref);
      if (it != padded.end()) body = it->second.before + body + it->second.after;
    }
    res.status = answer->status;
    res.set_content(body, "text/plain; charset=utf-8");
  }
};

GatewayFront::GatewayFront(const std::string& sim_url) : impl_(std::make_unique<Impl>()) {
  // "http://HOST:PORT/BASE"
  size_t host_at = sim_url.find("://") + 3;
  size_t colon = sim_url.find(':', host_at);
  size_t slash = sim_url.find('/', colon);
  if (host_at < 3 || colon == std::string::npos || slash == std::string::npos)
    throw std::invalid_argument("unexpected simulator address " + sim_url);
  impl_->sim_host = sim_url.substr(host_at, colon - host_at);
  impl_->sim_port = std::stoi(sim_url.substr(colon + 1, slash - colon - 1));
  impl_->base = sim_url.substr(slash);
  Impl* impl = impl_.get();
  // One request per connection: an idle keep-alive connection would hold up the stop.
  impl->server.set_keep_alive_max_count(1);
  impl->server.Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("front\n", "text/plain");
  });
  impl->server.Post(
      impl->base + "/(\\w+)",
      [impl](const httplib::Request& req, httplib::Response& res) { impl->Forward(req, res); });
  // Bound before the thread starts, so that Url() knows the port as soon as construction ends.
  impl->port = impl->server.bind_to_any_port("127.0.0.1");
  if (impl->port <= 0) throw std::runtime_error("the gateway front cannot listen");
  impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
  // Stopping is only heard once the accept loop runs.
  while (!impl->server.is_running()) std::this_thread::yield();
}

GatewayFront::~GatewayFront() {
  impl_->server.stop();
  impl_->thread.join();
}

std::string GatewayFront::Url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + impl_->base;
}

void GatewayFront::FailStatusOf(const std::string& reference) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->failing[reference] = true;
}

void GatewayFront::PadStatusOf(const std::string& reference, const std::string& before,
                               const std::string& after) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->padded[reference] = {before, after};
}

void GatewayFront::WhenStatusOf(const std::string& reference, std::function<void()> then) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->hooks[reference] = std::move(then);
}

}  // namespace sptavrel::testing
