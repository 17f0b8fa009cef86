#include <string>

#include "platform/text/text.h"
#include "src/content/content.h"
#include "src/content/utf16_cut.h"

namespace sptavrel {
namespace {

constexpr uint8_t kUnknownCarrier = 3;

// The first `units` code units of a number, as UTF-8, never ending inside a character.
std::string Prefix(const std::u16string& number, size_t units) {
  return text::Utf16ToUtf8(std::u16string_view(number).substr(0, SafeCutLength(number, units)));
}

// The lists are searched as plain texts, so any separator between their prefixes works; the
// order mobile, unicom, telecom settles a prefix that two lists share.
uint8_t CarrierOf(const TContentSettings& settings, const std::string& prefix) {
  if (settings.MobilePrefixes.find(prefix) != std::string::npos) return 0;
  if (settings.UnicomPrefixes.find(prefix) != std::string::npos) return 1;
  if (settings.TelecomPrefixes.find(prefix) != std::string::npos) return 2;
  return kUnknownCarrier;
}

}  // namespace

uint8_t GetMobileType(const TContentSettings& settings, std::string_view mobile) {
  // An empty prefix would be found in every list.
  if (mobile.empty()) return kUnknownCarrier;
  const std::u16string number = text::Utf8ToUtf16(mobile);
  const uint8_t by_three = CarrierOf(settings, Prefix(number, 3));
  if (by_three != kUnknownCarrier) return by_three;
  return CarrierOf(settings, Prefix(number, 4));
}

}  // namespace sptavrel
