/*
 * Tests the text helpers: conversion between UTF-8 and UTF-16, trimming, strict number parsing,
 * cutting by characters, and case and replace functions. Bad input never throws here: broken
 * encodings turn into U+FFFD and text that is no number gives nullopt.
 */
#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sptavrel::text {
namespace {

TEST(TextTest, Utf8AndUtf16RoundTripIncludingAstralCharacters) {
  const std::string cases[] = {"", "abc", "中文短信", "emoji 😀 and 👍🏽", "mixed a中😀z"};
  for (const std::string& s : cases) {
    std::u16string wide = Utf8ToUtf16(s);
    EXPECT_EQ(Utf16ToUtf8(wide), s);
    // The length is counted from the UTF-8 text and must agree with a real conversion.
    EXPECT_EQ(Utf16Length(s), wide.size()) << s;
  }
  // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give D83D and its lower ten, 0x200,
  // give DE00.
  EXPECT_EQ(Utf8ToUtf16("😀"), std::u16string(u"\xD83D\xDE00"));
  EXPECT_EQ(Utf16Length("😀"), 2u);
  // Three characters, though they take four UTF-16 units and eight bytes.
  EXPECT_EQ(CharCount("a中😀"), 3u);
}

TEST(TextTest, InvalidUtf8BecomesReplacementCharacters) {
  // Each bad byte gives its own U+FFFD, not one for the whole broken sequence.
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"\xFF", u"\xFFFD"},
      {"a\x80z", u"a\xFFFDz"},
      {"\xC0\x80", u"\xFFFD\xFFFD"},                      // overlong NUL
      {"\xE4\xB8", u"\xFFFD\xFFFD"},                      // cut short
      {"\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD"},            // encoded surrogate
      {"\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"},  // past U+10FFFF
      {"\xF5\x80\x80", u"\xFFFD\xFFFD\xFFFD"},            // lead bytes that begin nothing
      {"\xF8\x88\x80\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD\xFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.in), c.out);
    // The decoder says which bytes are not UTF-8, one byte each (the cases hold no other
    // character than ASCII, so byte and unit positions meet).
    ASSERT_EQ(c.in.size(), c.out.size());
    // NextCodePoint moves i itself, so the loop has no increment; for a bad byte it must move by
    // exactly one.
    for (size_t i = 0; i < c.in.size();) {
      const size_t at = i;
      EXPECT_EQ(NextCodePoint(c.in, i).has_value(), c.out[at] != 0xFFFD) << at;
      EXPECT_EQ(i, at + 1);
    }
  }
}

TEST(TextTest, UnpairedSurrogatesBecomeReplacementCharacters) {
  // A high surrogate before another character, a low one alone and a high one at the end; EF BF BD
  // is U+FFFD in UTF-8.
  EXPECT_EQ(Utf16ToUtf8(u"a\xD800z"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(Utf16ToUtf8(u"\xDC00"), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf16ToUtf8(u"\xD83D"), "\xEF\xBF\xBD");
}

TEST(TextTest, TrimDropsBlanksAndControlBytesAtBothEnds) {
  EXPECT_EQ(Trim("  a b \t\r\n"), "a b");
  EXPECT_EQ(Trim("\x01x\x1F"), "x");
  EXPECT_EQ(Trim(" \t "), "");
  EXPECT_EQ(Trim("中"), "中");  // bytes above 0x7F are not blanks
  EXPECT_EQ(Trim(std::u16string_view(u"  宽 \t")), u"宽");
}

TEST(TextTest, ParseInt32AcceptsWholeNumbersOnly) {
  // Hex is read as a 32-bit pattern, so 0xFFFFFFFF is -1, while decimal 2147483648 is out of
  // range. Blanks are refused, so a caller with padded text must trim it first.
  struct Case {
    const char* in;
    std::optional<int32_t> out;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"-42", -42},
      {"+7", 7},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"0x20", 32},
      {"0X1f", 31},
      {"$FF", 255},
      {"0xFFFFFFFF", -1},
      {"0x100000000", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"1.5", std::nullopt},
      {"12a", std::nullopt},
      {"0x", std::nullopt},
      {"$", std::nullopt},
      {"-", std::nullopt},
      {"0x1G", std::nullopt},
      {"--1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseInt32(c.in), c.out) << '"' << c.in << '"';
}

TEST(TextTest, CutToCharsNeverSplitsACharacter) {
  // The count is in characters: these three take eight bytes.
  EXPECT_EQ(CutToChars("a中😀b", 3), "a中😀");
  EXPECT_EQ(CutToChars("a中😀b", 2), "a中");
  EXPECT_EQ(CutToChars("abc", 10), "abc");
  EXPECT_EQ(CutToChars("abc", 0), "");
}

TEST(TextTest, CaseAndReplaceHelpers) {
  EXPECT_EQ(AsciiUpper("PipeSet中a"), "PIPESET中A");
  EXPECT_EQ(AsciiLower("PipeSet"), "pipeset");
  EXPECT_TRUE(ContainsNoCase("ORA-03113: end-of-file", "END-OF-FILE"));
  EXPECT_FALSE(ContainsNoCase("abc", "abd"));
  EXPECT_EQ(ReplaceAll("A,B;C,", ",", ""), "AB;C");
  // The search goes from left to right and continues after each match, so matches do not overlap:
  // the first two letters become b and the third stays.
  EXPECT_EQ(ReplaceAll("aaa", "aa", "b"), "ba");
  // An empty search text matches nothing and leaves the input unchanged.
  EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
}

}  // namespace
}  // namespace sptavrel::text
