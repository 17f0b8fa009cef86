#include <string>

#include "platform/text/text.h"
#include "src/content/add_advert.h"
#include "src/content/break_chars.h"
#include "src/content/content.h"
#include "src/content/utf16_cut.h"

namespace sptavrel {
namespace {

bool NumberingWanted(const TContentSettings& settings) {
  return settings.Numbering && !settings.NumberingPattern.empty();
}

// The window of each segment. The room kept for the numbering prefix is the pattern's own length,
// whatever the lengths of the numbers put in later, and only a text that must be cut keeps it.
int64_t Window(const TContentSettings& settings, size_t text_length) {
  int64_t window = settings.SegmentLength;
  if (NumberingWanted(settings) && static_cast<int64_t>(text_length) > window) {
    window -= static_cast<int64_t>(settings.NumberingPattern.size());
  }
  return window;
}

// Where the next segment ends, counted in code units from the front of `rest`, which is longer
// than `window`. Without an exact cut the segment ends at its last break character, but never at
// its first character, which would leave a segment of one mark.
size_t CutLength(const TContentSettings& settings, std::u16string_view rest, size_t window) {
  if (!settings.ExactCut) {
    for (size_t k = window; k >= 2; --k) {
      if (IsBreakChar(rest[k - 1])) return k;
    }
  }
  return SafeCutLength(rest, window);
}

std::u16string ReplaceLetterNoCase(std::u16string_view pattern, char16_t lower,
                                   std::u16string_view by) {
  const char16_t upper = lower - u'a' + u'A';
  std::u16string out;
  for (char16_t c : pattern) {
    if (c == lower || c == upper) {
      out += by;
    } else {
      out += c;
    }
  }
  return out;
}

std::u16string Decimal(size_t value) { return text::Utf8ToUtf16(std::to_string(value)); }

// m is replaced before n; the digits put in for m can never be taken for an n.
std::string NumberingPrefix(std::u16string_view pattern, size_t number, size_t count) {
  const std::u16string numbered = ReplaceLetterNoCase(pattern, u'm', Decimal(number));
  return text::Utf16ToUtf8(ReplaceLetterNoCase(numbered, u'n', Decimal(count)));
}

void Number(std::u16string_view pattern, std::vector<std::string>& segments) {
  for (size_t i = 0; i < segments.size(); ++i) {
    segments[i].insert(0, NumberingPrefix(pattern, i + 1, segments.size()));
  }
}

}  // namespace

std::vector<std::string> SplitContent(const TContentSettings& settings, std::string_view content,
                                      TSMSInfo& info, Env& env) {
  std::vector<std::string> segments;
  const std::u16string wide = text::Utf8ToUtf16(content);
  const int64_t window = Window(settings, wide.size());
  if (window <= 0) {
    segments.push_back(text::Utf16ToUtf8(wide));
    return segments;
  }
  const auto width = static_cast<size_t>(window);
  std::u16string_view rest = wide;
  while (rest.size() > width) {
    const size_t cut = CutLength(settings, rest, width);
    segments.push_back(text::Utf16ToUtf8(rest.substr(0, cut)));
    rest.remove_prefix(cut);
  }
  if (!rest.empty()) {
    std::u16string last(rest);
    if (info.AddAdvert) {
      const int64_t room = window - static_cast<int64_t>(last.size());
      AddAdvertTo(last, settings.Adverts, room, info, env);
    }
    segments.push_back(text::Utf16ToUtf8(last));
  }
  if (NumberingWanted(settings) && segments.size() >= 2)
    Number(settings.NumberingPattern, segments);
  return segments;
}

}  // namespace sptavrel
