// Arbitrary bytes as a gateway reply, taken both as UTF-8 and as the UTF-16 that the client library
// hands over: the reply rules never fail, a hold is judged before the word "success", each part
// they cut out is really that part of it, and the log shows each part as visible characters.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/text.h"
#include "src/common/log_text.h"
#include "src/contracts/gateway_replies.h"
#include "tests/fixtures/log_fixture.h"
#include "tests/fuzz/fuzz_entries.h"

namespace sptavrel::fuzz {
namespace {

size_t Semicolons(std::string_view s) { return std::count(s.begin(), s.end(), ';'); }

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// `part` is what follows the first `wanted` semicolons of `reply` (all of it with none).
bool FollowsSemicolons(std::string_view reply, std::string_view part, size_t wanted) {
  if (!EndsWith(reply, part)) return false;
  const std::string_view head = reply.substr(0, reply.size() - part.size());
  const size_t have = std::min(wanted, Semicolons(reply));
  return Semicolons(head) == have && (have == 0 ? head.empty() : head.back() == ';');
}

std::string CheckAccountInfo(std::string_view reply) {
  const std::optional<AccountInfo> info = ParseAccountInfo(reply);
  if (info.has_value() != (Semicolons(reply) > 0)) return "an account reply without ';' parsed";
  if (!info) return "";
  const std::string_view head = reply.substr(0, reply.find(';'));
  if (info->AccountNo != text::ParseInt32(head).value_or(0)) return "account number misread";
  const std::string rebuilt = std::string(head) + ";" +
                              (Semicolons(reply) > 1 ? info->AccountRef + ";" : "") + info->Balance;
  if (rebuilt != reply) return "account number, reference and balance are not the reply";
  if (info->AccountRef.find(';') != std::string::npos) return "account reference holds a ';'";
  return "";
}

std::string CheckSendReply(std::string_view reply) {
  const std::string lower = text::AsciiLower(reply);
  const bool accepted = lower.find("success") != std::string::npos;
  if (IsSendAccepted(reply) != accepted) return "acceptance is not the word success";
  const bool held = lower.rfind("hold;", 0) == 0;
  if (IsSendHeld(reply) != held) return "a hold is not a reply beginning with hold;";
  const SendVerdict want =
      held ? SendVerdict::Held : (accepted ? SendVerdict::Accepted : SendVerdict::Rejected);
  if (JudgeSend(reply) != want) return "a send verdict against its order: held, accepted, rejected";
  if (!FollowsSemicolons(reply, SendReference(reply), 2)) return "reference misplaced";
  if (!FollowsSemicolons(reply, SendCause(reply), 1)) return "cause misplaced";
  return "";
}

std::string CheckStatus(std::string_view reply) {
  const StatusDecision d = DecideStatus(reply);
  const bool none = reply.empty() || reply == ";" || text::CharCount(reply) == 1;
  const bool delivered = !none && reply.find(';') == reply.size() - 1;
  const StatusDecision want =
      none ? StatusDecision::NoStatus
           : (delivered ? StatusDecision::Delivered : StatusDecision::Failed);
  return d == want ? "" : "status decided against its rule";
}

// Whatever a reply holds, the log writes it and every part the rules cut out of it (references
// and causes are logged, archived and read back) as one line of visible characters.
std::string CheckLogged(std::string_view reply) {
  std::vector<std::string> parts = {std::string(reply), SendReference(reply), SendCause(reply)};
  if (std::optional<AccountInfo> info = ParseAccountInfo(reply)) {
    parts.push_back(info->AccountRef);
    parts.push_back(info->Balance);
  }
  for (const std::string& part : parts) {
    if (testing::FirstUnsafeByte(SafeLogText(part)) != std::string::npos)
      return "a reply part would reach the log with a control or broken byte";
  }
  return "";
}

std::string CheckReply(std::string_view reply) {
  for (auto check : {CheckAccountInfo, CheckSendReply, CheckStatus, CheckLogged}) {
    if (std::string broken = check(reply); !broken.empty()) return broken;
  }
  return CheckStatus(text::Trim(reply));
}

// The units of a UTF-16 reply, two bytes each (little-endian).
std::u16string AsUtf16(std::string_view bytes) {
  std::u16string units;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    units.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                          static_cast<uint8_t>(bytes[i + 1]) << 8));
  return units;
}

}  // namespace

std::string GatewayReplyEntry(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (std::string broken = CheckReply(bytes); !broken.empty()) return broken;
  const std::string from_wide = text::Utf16ToUtf8(AsUtf16(bytes));
  if (text::Utf16ToUtf8(text::Utf8ToUtf16(from_wide)) != from_wide)
    return "a UTF-16 reply did not become valid UTF-8";
  return CheckReply(from_wide);
}

}  // namespace sptavrel::fuzz
