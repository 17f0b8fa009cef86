// The Retry-After header of an answer: how long the service asks the caller to wait.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

namespace tavrel {

// The value of one raw header line ("Name: value\r\n") when its name is `name` in any case.
std::optional<std::string_view> HeaderValue(std::string_view line, std::string_view name);

// Seconds from `now` that a Retry-After value asks for: a whole number of seconds, or an
// HTTP-date (a date past is 0). Never negative, at most INT32_MAX; -1 when the value is neither.
int32_t RetryAfterSeconds(std::string_view value, std::time_t now);

}  // namespace tavrel
