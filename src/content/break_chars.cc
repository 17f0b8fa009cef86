#include "src/content/break_chars.h"

#include <algorithm>
#include <array>

namespace sptavrel {
namespace {

// Every mark lies in the basic plane, so one code unit is the whole character.
constexpr std::array<char16_t, 11> kBreakChars = {
    u',', u'?', u'!', u':', u';', u'，', u'。', u'？', u'！', u'：', u'；',
};

}  // namespace

bool IsBreakChar(char16_t c) {
  return std::find(kBreakChars.begin(), kBreakChars.end(), c) != kBreakChars.end();
}

}  // namespace sptavrel
