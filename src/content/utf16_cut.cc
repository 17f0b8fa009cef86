#include "src/content/utf16_cut.h"

namespace sptavrel {
namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

size_t SafeCutLength(std::u16string_view text, size_t wanted) {
  if (wanted >= text.size()) return text.size();
  if (wanted == 0 || !IsHighSurrogate(text[wanted - 1]) || !IsLowSurrogate(text[wanted])) {
    return wanted;
  }
  // Ending one unit earlier keeps the pair whole; with nothing before it, the pair goes whole.
  return wanted > 1 ? wanted - 1 : wanted + 1;
}

}  // namespace sptavrel
