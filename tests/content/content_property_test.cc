// Random texts of Chinese, ASCII, punctuation and characters outside the basic plane: whatever the
// window, segmentation loses nothing, adds nothing and never tears a character apart.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/text.h"
#include "src/content/content.h"

namespace sptavrel {
namespace {

// The pieces take one to four bytes in UTF-8. Break characters occur in both ASCII and full-width
// form, and the emoji and 𠀀 need a surrogate pair in UTF-16, so a cut at any unit count can land
// inside a character.
constexpr std::string_view kAlphabet[] = {
    "短", "信", "通", "知", "您", "好", "a",  "Z",  "7",  " ", ".", ",",  "?", "!",
    ":",  ";",  "，", "。", "？", "！", "：", "；", "、", "😀", "🎉", "𠀀", "€", "\t",
};

std::string RandomText(std::mt19937& rng) {
  std::uniform_int_distribution<size_t> length(0, 400);
  std::uniform_int_distribution<size_t> pick(0, std::size(kAlphabet) - 1);
  std::string out;
  // The length counts pieces and may be 0, so empty texts are drawn too.
  for (size_t n = length(rng); n > 0; --n) out += kAlphabet[pick(rng)];
  return out;
}

std::string Join(const std::vector<std::string>& segments) {
  std::string out;
  for (const std::string& s : segments) out += s;
  return out;
}

// Valid UTF-8 whose UTF-16 form holds no lone surrogate: the round trip keeps it and the
// replacement character never appears (the random texts contain none).
bool WholeCharacters(const std::string& segment) {
  return text::Utf16ToUtf8(text::Utf8ToUtf16(segment)) == segment &&
         segment.find("\xEF\xBF\xBD") == std::string::npos;
}

// A segment fits its window, except the one case where a window of one unit must take a whole
// surrogate pair to make progress.
bool FitsWindow(const std::string& segment, int64_t window) {
  const size_t units = text::Utf16Length(segment);
  return units <= static_cast<size_t>(window) ||
         (window == 1 && units == 2 && text::CharCount(segment) == 1);
}

struct Draw {
  std::string content;
  TContentSettings settings;
};

Draw RandomDraw(std::mt19937& rng) {
  Draw d;
  d.content = RandomText(rng);
  // The range includes zero and negative lengths, for which the text is not cut, and the length 1,
  // which is too small for a surrogate pair.
  d.settings.SegmentLength = std::uniform_int_distribution<int32_t>(-2, 90)(rng);
  d.settings.ExactCut = std::bernoulli_distribution(0.5)(rng);
  return d;
}

// The window is passed separately because numbering can make it smaller than SegmentLength.
void ExpectSoundSegments(const Draw& d, const std::vector<std::string>& segments, int64_t window) {
  // Without a positive window the whole text comes back as a single segment, even when it is
  // empty. With a positive window an empty text gives no segments at all.
  if (window <= 0) {
    EXPECT_EQ(segments, std::vector<std::string>{d.content});
    return;
  }
  EXPECT_EQ(segments.empty(), d.content.empty());
  for (const std::string& segment : segments) {
    EXPECT_FALSE(segment.empty());
    EXPECT_TRUE(FitsWindow(segment, window)) << segment << " window " << window;
    EXPECT_TRUE(WholeCharacters(segment)) << segment;
  }
}

TEST(SplitContentProperty, JoiningTheSegmentsGivesBackTheText) {
  // The fixed seed repeats the same draws on each run, so a failure can be reproduced.
  std::mt19937 rng(20261222);
  for (int round = 0; round < 3000; ++round) {
    const Draw d = RandomDraw(rng);
    SCOPED_TRACE(d.content);
    SCOPED_TRACE(d.settings.SegmentLength);
    TSMSInfo info;
    const std::vector<std::string> segments = SplitContent(d.settings, d.content, info);
    EXPECT_EQ(Join(segments), d.content);
    ExpectSoundSegments(d, segments, d.settings.SegmentLength);
  }
}

// Builds the expected numbering independently of SplitContent: "(m/n)" for segment 2 of 3 becomes
// "(2/3)", and a pattern without these letters, such as "<*>", is copied as it stands. Converting
// one UTF-16 unit at a time works because no pattern here contains a surrogate pair.
std::string Prefix(std::u16string_view pattern, size_t number, size_t count) {
  std::string out;
  for (char16_t c : pattern) {
    if (c == u'm' || c == u'M') {
      out += std::to_string(number);
    } else if (c == u'n' || c == u'N') {
      out += std::to_string(count);
    } else {
      out += text::Utf16ToUtf8(std::u16string(1, c));
    }
  }
  return out;
}

TEST(SplitContentProperty, StrippingTheNumberingGivesBackTheText) {
  const std::u16string patterns[] = {u"(m/n)", u"[M-N]", u"第m条", u"<*>", u"m"};
  std::mt19937 rng(70);
  for (int round = 0; round < 3000; ++round) {
    Draw d = RandomDraw(rng);
    d.settings.Numbering = true;
    d.settings.NumberingPattern = patterns[round % std::size(patterns)];
    SCOPED_TRACE(d.content);
    SCOPED_TRACE(d.settings.SegmentLength);
    TSMSInfo info;
    std::vector<std::string> segments = SplitContent(d.settings, d.content, info);
    const int64_t length = static_cast<int64_t>(text::Utf16Length(d.content));
    int64_t window = d.settings.SegmentLength;
    // Room is reserved by the length of the pattern, not of the finished number: "(m/n)" takes 5
    // from a window of 70 and leaves 65, even where "(10/12)" is longer. This happens only if the
    // text exceeds the window. The result may drop to zero or below, and then the text stays
    // whole.
    if (length > window) window -= static_cast<int64_t>(d.settings.NumberingPattern.size());
    // A single segment carries no number, so there is nothing to strip.
    if (segments.size() >= 2) {
      for (size_t i = 0; i < segments.size(); ++i) {
        const std::string prefix = Prefix(d.settings.NumberingPattern, i + 1, segments.size());
        // ASSERT stops the test here, because erasing a prefix that did not match would remove
        // part of the text and confuse the checks below.
        ASSERT_EQ(segments[i].compare(0, prefix.size(), prefix), 0) << segments[i];
        segments[i].erase(0, prefix.size());
      }
    }
    EXPECT_EQ(Join(segments), d.content);
    ExpectSoundSegments(d, segments, window);
  }
}

}  // namespace
}  // namespace sptavrel
