// The Tavrel gateway's three operations in UTF-8, over the gateway client library: each returns
// the reply as it stands and throws GatewayError with the library's text when the call fails.
// TavrelGateway (tavrel_gateway.h) reads their replies; the plain-loop benchmark and the wire
// tests call them directly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "src/contracts/gateway.h"

namespace sptavrel {

// One call as the client library ended it.
struct GatewayCall {
  int32_t Code = 0;  // 0, or the library's non-zero result (TAVREL_* of tavrel_webservice.h)
  std::string Text;  // the reply, or the failure's text
  int32_t HttpStatus = 0;
  int32_t RetryAfterSeconds = -1;
  bool RequestSent = true;  // the request may have reached the service
  bool Ok() const { return Code == 0; }
};

GatewayCall CallGetInfo(std::string_view address, std::string_view user,
                        std::string_view pwd_digest, const GatewayTimeouts& timeouts);
GatewayCall CallSend(std::string_view address, int32_t account_no, std::string_view account_ref,
                     std::string_view mobile, std::string_view content,
                     const GatewayTimeouts& timeouts);
GatewayCall CallGetStatus(std::string_view address, int32_t account_no,
                          std::string_view account_ref, std::string_view msg_ref,
                          const GatewayTimeouts& timeouts);

std::string GatewayGetInfo(std::string_view address, std::string_view user,
                           std::string_view pwd_digest, const GatewayTimeouts& timeouts = {});
std::string GatewaySend(std::string_view address, int32_t account_no, std::string_view account_ref,
                        std::string_view mobile, std::string_view content,
                        const GatewayTimeouts& timeouts = {});
std::string GatewayGetStatus(std::string_view address, int32_t account_no,
                             std::string_view account_ref, std::string_view msg_ref,
                             const GatewayTimeouts& timeouts = {});

// TAVREL_CONNECT_TIMEOUT_MS and TAVREL_TIMEOUT_MS, 10 s and 30 s when unset or not a positive
// number. For the places that put workers together (the composition roots), never below them.
GatewayTimeouts GatewayTimeoutsFromEnvironment();

}  // namespace sptavrel
