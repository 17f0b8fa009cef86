// The rules for reading the gateway's replies, one function per rule, shared by every caller and
// used only where a reply arrives (tavrel_gateway.cc): what they decide travels on as an Outcome.
#pragma once

#include <sptavrel/host.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/contracts/outcome.h"

namespace sptavrel {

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

// A Send reply as an Outcome: the verdict, with the reference of an accepted one or the cause of
// a refused or held one.
Outcome OutcomeOfReply(std::string_view reply);
// A Send that failed without a reply: refused, its cause the failure's own text.
Outcome OutcomeOfFailure(std::string failure);
// The class of a refused segment's cause, for the host's metrics.
TRejectCause RejectCauseOf(const Outcome& outcome);

enum class StatusDecision { NoStatus, Delivered, Failed };
// `reply` already trimmed: empty, ";" or one character: no status; the first ';' as the last
// character: delivered; anything else failed.
StatusDecision DecideStatus(std::string_view reply);
// "0" delivered, "1" failed.
inline const char* StatusCode(StatusDecision d) {
  return d == StatusDecision::Delivered ? "0" : "1";
}

}  // namespace sptavrel
