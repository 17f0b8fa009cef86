/*
 * Decides whether a number, a text or a pipe is acceptable, and whether a message would wait in
 * the queue unsent. The functions keep no state and return nullopt when there is nothing to
 * report, otherwise a phrase ready to show. The text check relies on the encoding check, which
 * also gives the position of the fault.
 */
#include "tools/smshost/enqueue_rules.h"

#include <algorithm>
#include <cstdio>

#include "platform/text/text.h"
#include "src/content/content.h"

namespace sptavrel::host {

std::optional<std::string> MobileProblem(std::string_view raw) {
  std::string mobile = text::Trim(raw);
  std::string digits = !mobile.empty() && mobile[0] == '+' ? mobile.substr(1) : mobile;
  bool ok = !digits.empty() &&
            std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  // The length includes the plus sign: "+1234" passes with five characters, "1234" does not.
  if (ok && mobile.size() >= 5 && mobile.size() <= 21) return std::nullopt;
  return "mobile \"" + std::string(raw) +
         "\" is not a number (digits, an optional leading +, 5 to 21 characters)";
}

std::optional<EncodingFault> EncodingProblem(std::string_view raw) {
  for (size_t i = 0; i < raw.size();) {
    // NextCodePoint moves i, so the start of the sequence is kept for the offset and the byte
    // shown.
    size_t at = i;
    std::optional<char32_t> cp = text::NextCodePoint(raw, i);
    if (cp && *cp == 0) return EncodingFault{at, "a NUL byte"};
    if (!cp) {
      char hex[8];
      // Without the cast, a byte above 0x7F could be sign-extended where char is signed and print
      // as 0xFFFFFFFF.
      std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(raw[at]));
      return EncodingFault{at, std::string("byte ") + hex + ", not UTF-8"};
    }
  }
  return std::nullopt;
}

std::optional<std::string> TextProblem(std::string_view raw) {
  // The offset counts from 0 and the message from 1: a NUL as the first byte is "byte 1".
  if (auto fault = EncodingProblem(raw))
    return "the text holds " + fault->What + " (byte " + std::to_string(fault->Offset + 1) + ")";
  if (!text::Trim(raw).empty()) return std::nullopt;
  return std::string("the text is empty");
}

std::optional<std::string> PipeProblem(const PipePlan& plan, int32_t pipe_no) {
  if (plan.Find(pipe_no) != nullptr) return std::nullopt;
  return "Tavrel.ini has no pipe with PipeNo " + std::to_string(pipe_no);
}

std::optional<std::string> RouteWarning(const PipePlan& plan, int32_t pipe_no,
                                        const TContentSettings& content, std::string_view mobile) {
  const PlannedPipe* pipe = plan.Find(pipe_no);
  if (pipe == nullptr) return std::nullopt;
  std::string name = "pipe " + std::to_string(pipe_no);
  if (pipe->SendWorkers == 0) return name + " runs no send worker: it stays queued";
  int carrier = GetMobileType(content, text::Trim(mobile));
  // Tested before the unknown-carrier exception, since a pipe with no carriers takes no number at
  // all.
  if (pipe->Carriers.empty()) return name + " sends to no carrier: it stays queued";
  if (carrier > 2) return std::nullopt;  // an unknown carrier goes to any sending pipe
  // With Carriers {0}, a number of carrier 1 gets the warning, while carrier 3 has already
  // returned above.
  if (std::find(pipe->Carriers.begin(), pipe->Carriers.end(), carrier) != pipe->Carriers.end())
    return std::nullopt;
  return name + " does not send to " + CarrierNames({carrier}) + " numbers: it stays queued";
}

}  // namespace sptavrel::host
