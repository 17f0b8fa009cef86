// The simulated gateway's HTTP side: the three operations and the control requests (_stats,
// _last, _fault, _balance) under the base, on the operations' port, and the control requests
// alone on the control port.
//
// Thread safety: handlers run on the servers' threads at once; the state is SimState's.
#pragma once

#include <string>

#include "tools/tavrel-gateway/sim_options.h"
#include "tools/tavrel-gateway/sim_state.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace tavrel_sim {

class RefusableListener;

class GatewayService {
 public:
  explicit GatewayService(const Options& options);

  // Routes the requests of `server`: `control_only` for the control port.
  void Route(httplib::Server& server, bool control_only);
  // The operations' port, which a refusal closes. REQUIRES: set before any request is served.
  void SetListener(RefusableListener* listener) { listener_ = listener; }
  // A refusal with an end is over and the port open again.
  void RefusalEnded() { state_.EndRefusal(); }

 private:
  void OnGet(const httplib::Request& req, httplib::Response& res, bool control_only);
  void OnPost(const httplib::Request& req, const std::string& body, httplib::Response& res,
              bool control_only);
  void OnOperation(const std::string& op, const httplib::Request& req, const std::string& body,
                   httplib::Response& res);
  void OnBalance(const httplib::Request& req, const std::string& body, httplib::Response& res);
  void OnFault(const httplib::Request& req, const std::string& body, httplib::Response& res,
               bool control_only);
  std::string FaultJson();

  const std::string base_;
  const HostileMode hostile_;
  const bool has_control_port_;
  SimState state_;
  RefusableListener* listener_ = nullptr;
};

}  // namespace tavrel_sim
