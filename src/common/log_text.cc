#include "src/common/log_text.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/text/text.h"

namespace sptavrel {
namespace {

void AppendHex(std::string& out, const char* prefix, uint32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// Appends the unit that begins at text[i] (one character, or one byte that is not UTF-8), as an
// escape where it must be one, and advances i past it.
void AppendUnit(std::string_view text, size_t& i, std::string& out) {
  const size_t begin = i;
  const std::optional<char32_t> cp = text::NextCodePoint(text, i);
  if (!cp) return AppendHex(out, "\\x", static_cast<unsigned char>(text[begin]), 2);
  switch (*cp) {
    case '\r':
      out += "\\r";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\t':
      out += "\\t";
      return;
  }
  if (*cp < 0x20 || *cp == 0x7F) return AppendHex(out, "\\x", *cp, 2);
  if (*cp >= 0x80 && *cp <= 0x9F) return AppendHex(out, "\\u", *cp, 4);
  out.append(text.substr(begin, i - begin));
}

}  // namespace

std::string SafeLogText(std::string_view text, size_t max_bytes) {
  std::string out;
  out.reserve(std::min(text.size(), max_bytes));
  size_t fits = 0;  // the length of `out` at the last unit after which the marker still fits
  for (size_t i = 0; i < text.size();) {
    AppendUnit(text, i, out);
    if (out.size() > max_bytes) {
      out.resize(fits);
      out += kLogCutMarker;
      return out;
    }
    if (out.size() + kLogCutMarker.size() <= max_bytes) fits = out.size();
  }
  return out;
}

}  // namespace sptavrel
