/*
 * Cuts gateway replies at their semicolons and turns them into an AccountInfo, an Outcome or a
 * StatusDecision, keeping no state between calls. A Send reply goes through JudgeSend first, and
 * the verdict picks whether the reference or the cause is cut out. RejectCauseOf works on a
 * finished Outcome and needs its NoReply and CallCode.
 */
#include "src/contracts/gateway_replies.h"

#include "platform/text/text.h"

namespace sptavrel {
namespace {

constexpr auto npos = std::string_view::npos;

// The text after the n-th ';' (n counts from 1), or nullopt when there are fewer.
std::optional<std::string_view> AfterSemicolon(std::string_view s, int n) {
  size_t at = npos;
  for (int i = 0; i < n; ++i) {
    // While at is npos no ';' has been found yet, so the search starts at 0. For "7;AB;50" and n =
    // 2, at becomes 1, then 4, and "50" is returned.
    at = s.find(';', at == npos ? 0 : at + 1);
    if (at == npos) return std::nullopt;
  }
  return s.substr(at + 1);
}

// After the second ';', after the first when there is only one, the whole text with none.
std::string_view AfterSecondOrFirst(std::string_view s) {
  if (auto second = AfterSemicolon(s, 2)) return *second;
  if (auto first = AfterSemicolon(s, 1)) return *first;
  return s;
}

}  // namespace

std::optional<AccountInfo> ParseAccountInfo(std::string_view reply) {
  size_t first = reply.find(';');
  if (first == npos) return std::nullopt;
  AccountInfo info;
  info.AccountNo = text::ParseInt32(reply.substr(0, first)).value_or(0);
  size_t second = reply.find(';', first + 1);
  if (second != npos) info.AccountRef = reply.substr(first + 1, second - first - 1);
  // "7;50" gives the balance "50" and leaves AccountRef empty; "7;AB;50;x" gives "50;x", since
  // later semicolons are not cut.
  info.Balance = AfterSecondOrFirst(reply);
  return info;
}

bool IsSendAccepted(std::string_view reply) { return text::ContainsNoCase(reply, "success"); }

bool IsSendHeld(std::string_view reply) { return text::AsciiLower(reply.substr(0, 5)) == "hold;"; }

SendVerdict JudgeSend(std::string_view reply) {
  if (IsSendHeld(reply)) return SendVerdict::Held;
  return IsSendAccepted(reply) ? SendVerdict::Accepted : SendVerdict::Rejected;
}

std::string SendReference(std::string_view reply) { return std::string(AfterSecondOrFirst(reply)); }

std::string SendCause(std::string_view reply) {
  return std::string(AfterSemicolon(reply, 1).value_or(reply));
}

Outcome OutcomeOfReply(std::string_view reply) {
  Outcome outcome;
  outcome.Reply = std::string(reply);
  switch (JudgeSend(reply)) {
    case SendVerdict::Accepted:
      outcome.What = Outcome::Kind::Accepted;
      outcome.Reference = SendReference(reply);
      break;
    case SendVerdict::Held:
      outcome.What = Outcome::Kind::Held;
      outcome.Cause = SendCause(reply);
      break;
    // What already starts as Rejected, so the cause is enough.
    case SendVerdict::Rejected:
      outcome.Cause = SendCause(reply);
      break;
  }
  return outcome;
}

Outcome OutcomeOfFailure(std::string failure) {
  Outcome outcome;
  outcome.NoReply = true;
  // Copied before the next line moves the text away.
  outcome.Cause = failure;
  outcome.Reply = std::move(failure);
  return outcome;
}

TRejectCause RejectCauseOf(const Outcome& outcome) {
  if (!outcome.NoReply) return TRejectCause::Refused;
  switch (outcome.CallCode) {
    case 2:  // TAVREL_TRANSPORT
    case 6:  // TAVREL_NOT_CONNECTED
    case 7:  // TAVREL_NO_REPLY
      return TRejectCause::Transport;
    case 3:  // TAVREL_HTTP_STATUS
      return TRejectCause::HttpStatus;
    default:
      return TRejectCause::Other;
  }
}

StatusDecision DecideStatus(std::string_view reply) {
  // The empty test must come first: without a ';' find gives npos, which equals size() - 1 for an
  // empty reply and would read as delivered.
  if (reply.empty() || reply == ";" || text::CharCount(reply) == 1) return StatusDecision::NoStatus;
  // "0;" has its first ';' at 1, the last index, so it is delivered; "1;err" and "a;b;" are
  // failed.
  return reply.find(';') == reply.size() - 1 ? StatusDecision::Delivered : StatusDecision::Failed;
}

}  // namespace sptavrel
