#include "gateway/retry_after.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <string>

#include "platform/text/text.h"

namespace tavrel {
namespace {

constexpr int64_t kMaxSeconds = std::numeric_limits<int32_t>::max();

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int32_t Capped(int64_t seconds) {
  return static_cast<int32_t>(std::clamp<int64_t>(seconds, 0, kMaxSeconds));
}

}  // namespace

std::optional<std::string_view> HeaderValue(std::string_view line, std::string_view name) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos ||
      sptavrel::text::AsciiLower(line.substr(0, colon)) != sptavrel::text::AsciiLower(name)) {
    return std::nullopt;
  }
  return line.substr(colon + 1);
}

int32_t RetryAfterSeconds(std::string_view value, std::time_t now) {
  const std::string text = sptavrel::text::Trim(value);
  if (AllDigits(text)) {
    // Past ten digits the number is beyond the cap however it goes on.
    return text.size() > 10 ? Capped(kMaxSeconds) : Capped(std::stoll(text));
  }
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return -1;
  // HTTP-dates begin with the day's name; libcurl reads the three forms HTTP allows.
  const std::time_t at = curl_getdate(text.c_str(), nullptr);
  if (at == -1) return -1;
  return Capped(static_cast<int64_t>(at) - static_cast<int64_t>(now));
}

}  // namespace tavrel
