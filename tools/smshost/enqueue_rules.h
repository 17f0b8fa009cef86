// What `smshost enqueue` refuses or warns about before a message reaches the queue.
#pragma once

#include <sptavrel/host.h>

#include <optional>
#include <string>
#include <string_view>

#include "tools/smshost/pipe_plan.h"

namespace sptavrel::host {

// Digits with an optional leading '+', 5 to 21 characters in all; nullopt when it is one.
std::optional<std::string> MobileProblem(std::string_view mobile);
// An empty (or blank) text is refused, and one that EncodingProblem refuses.
std::optional<std::string> TextProblem(std::string_view text);
// Bytes the database would refuse in a text: a NUL byte, or a sequence that is not UTF-8. The
// offset of the first such byte and what it is ("a NUL byte", "byte 0xFF, not UTF-8").
struct EncodingFault {
  size_t Offset = 0;
  std::string What;
};
std::optional<EncodingFault> EncodingProblem(std::string_view text);
// A pipe Tavrel.ini does not have is refused.
std::optional<std::string> PipeProblem(const PipePlan& plan, int32_t pipe_no);
// The pipe exists but no worker of it will take this number: it sends nothing, or not to the
// number's carrier.
std::optional<std::string> RouteWarning(const PipePlan& plan, int32_t pipe_no,
                                        const TContentSettings& content, std::string_view mobile);

}  // namespace sptavrel::host
