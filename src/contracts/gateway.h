// The gateway as the workers and the dialog see it: UTF-8 in and out, errors as exceptions.
#pragma once

#include <sptavrel/host.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace sptavrel {

class GatewayError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Each returns the reply as it stands; a failed call throws GatewayError with the cause.
std::string GatewayGetInfo(std::string_view address, std::string_view user,
                           std::string_view pwd_digest);
std::string GatewaySend(std::string_view address, int32_t account_no, std::string_view account_ref,
                        std::string_view mobile, std::string_view content);
std::string GatewayGetStatus(std::string_view address, int32_t account_no,
                             std::string_view account_ref, std::string_view msg_ref);

// The longest a gateway call can take: TAVREL_TIMEOUT_MS (default 30 s), which bounds the whole
// call, connecting included.
std::chrono::milliseconds GatewayCallBound();

// Reply rules, one function per rule, shared by every caller.
struct AccountInfo {
  int32_t AccountNo = 0;   // field 1 as a whole number, 0 when it is not one
  std::string AccountRef;  // between the first and the second ';' ("" without a second)
  std::string Balance;     // after the second ';' (after the first, when there is only one)
};
// nullopt when the reply holds no ';' (it is then an error text).
std::optional<AccountInfo> ParseAccountInfo(std::string_view reply);
// Accepted exactly when the reply, lower-cased, contains "success".
bool IsSendAccepted(std::string_view reply);
// The account cannot send now (its balance is spent, it is suspended or rate limited): the reply
// begins with "hold;" in any case. Nothing was sent; the cause is SendCause.
bool IsSendHeld(std::string_view reply);
enum class SendVerdict { Accepted, Rejected, Held };
// A Send reply judged whole: held first, so that a hold whose cause holds the word "success" is
// not taken for an acceptance; then accepted by IsSendAccepted; else rejected.
SendVerdict JudgeSend(std::string_view reply);
// After the second ';' (after the first with only one; the whole reply with none).
std::string SendReference(std::string_view reply);
// After the first ';' (the whole reply with none).
std::string SendCause(std::string_view reply);

// The class of the cause of a rejected send, for the host's metrics: `call_failed` with the
// failure's text (the client's "POST URL answered HTTP N", "POST URL failed: ..."), or the
// gateway's own refusal.
TRejectCause RejectCauseOf(bool call_failed, std::string_view reply);

enum class StatusDecision { NoStatus, Delivered, Failed };
// `reply` already trimmed: empty, ";" or one character: no status; the first ';' as the last
// character: delivered; anything else failed.
StatusDecision DecideStatus(std::string_view reply);
// "0" delivered, "1" failed.
inline const char* StatusCode(StatusDecision d) {
  return d == StatusDecision::Delivered ? "0" : "1";
}

}  // namespace sptavrel
