#include "tools/tavrel-gateway/gateway_service.h"

#include <httplib.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

#include "tools/tavrel-gateway/connections.h"
#include "tools/tavrel-gateway/hostile.h"
#include "tools/tavrel-gateway/listener.h"

namespace tavrel_sim {
namespace {

constexpr const char* kText = "text/plain; charset=utf-8";

// The part of the path after the base and its '/', or nullopt outside the base.
std::optional<std::string> Below(const std::string& base, const std::string& path) {
  std::string root = base == "/" ? "" : base;
  if (path == root || path == root + "/") return std::string();
  if (path.compare(0, root.size() + 1, root + "/") != 0) return std::nullopt;
  return path.substr(root.size() + 1);
}

bool IsOperation(const std::string& name) {
  return name == "GetInfo" || name == "Send" || name == "GetStatus";
}

// The fields of a control request: its form body, then its query.
Fields ControlFields(const httplib::Request& req, const std::string& body) {
  Fields f = DecodeForm(body);
  for (const auto& [k, v] : req.params) f.emplace(k, v);
  return f;
}

void Refuse(httplib::Response& res, const std::string& why) {
  res.status = 400;
  res.set_content(why + "\n", "text/plain");
}

// An answer with a status other than 200, as a gateway that cannot take the call gives it.
void AnswerStatus(httplib::Response& res, int status, int64_t retry_after) {
  res.status = status;
  if (retry_after >= 0) res.set_header("Retry-After", std::to_string(retry_after));
  res.set_content("simulated failure\n", "text/plain");
}

void Sleep(int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

GatewayService::GatewayService(const Options& options)
    : base_(options.base),
      hostile_(options.hostile),
      has_control_port_(options.control_port >= 0),
      state_(options) {}

void GatewayService::Route(httplib::Server& server, bool control_only) {
  server.Get(".*", [this, control_only](const httplib::Request& q, httplib::Response& r) {
    OnGet(q, r, control_only);
  });
  // Bodies are read through a content reader: the library's own reading refuses a form body
  // over 8 KiB (HTTP 413), and a long message's segment is longer than that.
  server.Post(".*", [this, control_only](const httplib::Request& q, httplib::Response& r,
                                         const httplib::ContentReader& read) {
    std::string body;
    read([&](const char* data, size_t size) {
      body.append(data, size);
      return true;
    });
    OnPost(q, body, r, control_only);
  });
}

void GatewayService::OnGet(const httplib::Request& req, httplib::Response& res, bool control_only) {
  auto name = Below(base_, req.path);
  if (!name) {
    res.status = 404;
  } else if (name->empty()) {
    res.set_content(control_only ? "tavrel-gateway control\n" : "tavrel-gateway\n", kText);
  } else if (*name == "_stats") {
    res.set_content(state_.StatsJson(), "application/json");
  } else if (*name == "_last") {
    res.set_content(state_.LastBody(req.get_param_value("op")), kText);
  } else if (*name == "_fault") {
    res.set_content(FaultJson(), "application/json");
  } else {
    res.status = 404;
  }
}

void GatewayService::OnPost(const httplib::Request& req, const std::string& body,
                            httplib::Response& res, bool control_only) {
  auto name = Below(base_, req.path);
  if (!name) {
    res.status = 404;
  } else if (*name == "_fault") {
    OnFault(req, body, res, control_only);
  } else if (*name == "_balance") {
    OnBalance(req, body, res);
  } else if (IsOperation(*name) && !control_only) {
    OnOperation(*name, req, body, res);
  } else {
    res.status = 404;
  }
}

void GatewayService::OnOperation(const std::string& op, const httplib::Request& req,
                                 const std::string& body, httplib::Response& res) {
  state_.RecordBody(op, body);
  Sleep(state_.LatencyMs());
  Fields f = DecodeForm(body);
  const FaultRule fault = state_.TakeFault(op, f["mobile"]);
  switch (fault.mode) {
    case FaultMode::Http500:
      return AnswerStatus(res, 500, -1);
    case FaultMode::Http503:
      return AnswerStatus(res, 503, fault.retry_after);
    case FaultMode::Http429:
      return AnswerStatus(res, 429, fault.retry_after);
    case FaultMode::Drop:
      return DropConnection(req.remote_port, req.local_port);
    case FaultMode::Slow:
      Sleep(fault.ms);
      break;
    default:
      break;
  }
  std::string reply = op == "GetInfo" ? state_.GetInfo(f)
                      : op == "Send"  ? state_.Send(f, fault.mode == FaultMode::Reject)
                                      : state_.GetStatus(f);
  if (op == "Send" && StreamsSendReplies(hostile_)) return StreamReply(hostile_, reply, res);
  res.set_content(reply, kText);
}

// POST <base>/_balance with user=NAME and balance=N: the account's balance becomes N, as when
// the operator tops it up (or the gateway takes it away).
void GatewayService::OnBalance(const httplib::Request& req, const std::string& body,
                               httplib::Response& res) {
  Fields f = ControlFields(req, body);
  const std::string user = f["user"], balance = f["balance"];
  char* end = nullptr;
  const long long n = std::strtoll(balance.c_str(), &end, 10);
  if (balance.empty() || *end != '\0' || n < 0)
    return Refuse(res, "balance needs a non-negative whole number, not '" + balance + "'");
  if (!state_.SetBalance(user, n)) return Refuse(res, "no account of user '" + user + "'");
  res.set_content("ok\n", "text/plain");
}

// POST <base>/_fault: the rule of fault_rule.h from its form (a body or a query), and
// latency_ms=N for every operation; nothing changes when any of it does not fit.
void GatewayService::OnFault(const httplib::Request& req, const std::string& body,
                             httplib::Response& res, bool control_only) {
  Fields f = ControlFields(req, body);
  std::optional<FaultRule> rule;
  std::optional<int64_t> latency;
  try {
    if (f.count("mode")) rule = ParseFaultRule(f, has_control_port_);
    if (f.count("latency_ms")) latency = ParseCount("latency_ms", f["latency_ms"]);
  } catch (const std::invalid_argument& e) {
    return Refuse(res, e.what());
  }
  if (latency) state_.SetLatencyMs(*latency);
  if (rule) {
    state_.SetFault(*rule);
    if (rule->mode == FaultMode::Refuse) {
      // Asked on the port it closes: this request still gets its answer, then that connection
      // closes as well.
      if (!control_only) res.set_header("Connection", "close");
      listener_->Refuse(std::chrono::milliseconds(rule->ms), control_only ? -1 : req.remote_port);
    } else {
      listener_->Reopen();
    }
  }
  res.set_content("ok\n", "text/plain");
}

std::string GatewayService::FaultJson() {
  std::string json = FaultRuleJson(state_.Fault());
  json.insert(json.size() - 1, ",\"latencyMs\":" + std::to_string(state_.LatencyMs()));
  return json + "\n";
}

}  // namespace tavrel_sim
