/*
 * Checks how a message text is cut into segments, numbered and given an advert. SplitContent takes
 * the settings, the text and a TSMSInfo, which asks for an advert through AddAdvert and afterwards
 * tells whether one was appended and which. The first tests run cuts and numbering without
 * adverts; the later ones set AddAdvert and compare both the segments and the info. Tests in which
 * an advert's end date matters pass a VirtualEnv, so that today is a fixed day.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/text.h"
#include "src/content/content.h"
#include "tests/content/content_test_util.h"

namespace sptavrel {
namespace {

using testing::FixedDay;
using testing::Han;
using testing::kToday;
using testing::kYesterday;
using testing::NormalSettings;
using testing::Repeat;
using testing::WantingAdvert;
using testing::WithAdverts;
using Segments = std::vector<std::string>;

struct CutCase {
  const char* name;
  // Window size in UTF-16 code units: a Han character here counts as one, an emoji as two. Zero or
  // less turns cutting off, and the whole text becomes one segment.
  int32_t segment_length;
  // True cuts at the full window. False moves the cut back to just after the last break character
  // in the window; a break at position 1 does not count, as it would leave a segment of one mark.
  bool exact_cut;
  bool numbering;
  // Put in front of each segment when the text needs more than one. Each m or M becomes the
  // segment's number and each n or N the total.
  std::u16string pattern;
  std::string content;
  Segments expected;
};

std::vector<CutCase> CutCases() {
  // Han's second argument is the offset at which the run goes on, so Han(71) is Han(70) followed
  // by Han(1, 70). The pattern's own length comes off the window: (m/n) has 5 units, so 70 leaves
  // 65, and 140 characters give 65, 65 and 10. A text of exactly 70 gets no prefix, since it fits
  // as it is. With a window of 5 the same pattern leaves nothing, and the text goes out whole and
  // without a number.
  return {
      {"exact length stays one segment", 70, false, false, u"", Han(70), {Han(70)}},
      {"one over with exact cut leaves one character",
       71,
       true,
       false,
       u"",
       Han(72),
       {Han(71), Han(1, 71)}},
      {"one over with exact cut", 70, true, false, u"", Han(71), {Han(70), Han(1, 70)}},
      {"break only at position 1 is ignored",
       70,
       false,
       false,
       u"",
       "，" + Han(99),
       {"，" + Han(69), Han(30, 69)}},
      {"last break of the window wins",
       70,
       false,
       false,
       u"",
       Han(39) + "，" + Han(19) + "。" + Han(40),
       {Han(39) + "，" + Han(19) + "。", Han(40)}},
      {"break at the window's last position",
       70,
       false,
       false,
       u"",
       Han(69) + "！" + Han(5),
       {Han(69) + "！", Han(5)}},
      {"break just past the window is not seen",
       70,
       false,
       false,
       u"",
       Han(70) + "；" + Han(5),
       {Han(70), "；" + Han(5)}},
      {"exact cut ignores breaks",
       70,
       true,
       false,
       u"",
       Han(39) + "，" + Han(40),
       {Han(39) + "，" + Han(30), Han(10, 30)}},
      {"full stop never moves a cut",
       70,
       false,
       false,
       u"",
       Han(49) + "." + Han(50),
       {Han(49) + "." + Han(20), Han(30, 20)}},
      {"ascii text cut at its comma",
       25,
       false,
       false,
       u"",
       "Dear customer, your parcel is ready.",
       {"Dear customer,", " your parcel is ready."}},
      {"three segments", 70, true, false, u"", Han(150), {Han(70), Han(70, 70), Han(10, 140)}},
      {"numbering: exact length keeps no prefix", 70, true, true, u"(m/n)", Han(70), {Han(70)}},
      {"numbering: one over cuts in windows of 65",
       70,
       true,
       true,
       u"(m/n)",
       Han(71),
       {"(1/2)" + Han(65), "(2/2)" + Han(6, 65)}},
      {"numbering: three windows of 65",
       70,
       true,
       true,
       u"(m/n)",
       Han(140),
       {"(1/3)" + Han(65), "(2/3)" + Han(65, 65), "(3/3)" + Han(10, 130)}},
      {"numbering: upper-case letters replaced",
       70,
       true,
       true,
       u"[M-N]",
       Han(71),
       {"[1-2]" + Han(65), "[2-2]" + Han(6, 65)}},
      {"numbering: pattern without letters put in front unchanged",
       70,
       true,
       true,
       u"【通知】",
       Han(71),
       {"【通知】" + Han(66), "【通知】" + Han(5, 66)}},
      {"numbering: every m and n replaced",
       70,
       true,
       true,
       u"mn-NM",
       Han(71),
       {"12-21" + Han(65), "22-22" + Han(6, 65)}},
      {"numbering: empty pattern numbers nothing",
       70,
       true,
       true,
       u"",
       Han(71),
       {Han(70), Han(1, 70)}},
      {"numbering off ignores the pattern",
       70,
       true,
       false,
       u"(m/n)",
       Han(71),
       {Han(70), Han(1, 70)}},
      {"numbering: pattern eats the window, text goes whole",
       5,
       true,
       true,
       u"(m/n)",
       Han(9),
       {Han(9)}},
      {"empty content with a window gives no segment", 70, false, false, u"", "", {}},
      {"empty content with window 0 gives one empty segment", 0, false, false, u"", "", {""}},
      {"empty content with negative window gives one empty segment",
       -3,
       false,
       false,
       u"",
       "",
       {""}},
      {"window 0 sends the text whole", 0, true, false, u"", Han(200), {Han(200)}},
      {"pair not split: window ends one unit earlier", 3, true, false, u"", "ab😀c", {"ab", "😀c"}},
      {"pair not split: window of one takes the whole pair", 1, true, false, u"", "😀a", {"😀", "a"}},
      {"pair counts as two units", 4, true, false, u"", "😀😀😀", {"😀😀", "😀"}},
  };
}

TEST(SplitContent, CutsEachCaseAsExpected) {
  for (const CutCase& c : CutCases()) {
    SCOPED_TRACE(c.name);
    TContentSettings settings = NormalSettings(c.segment_length, c.exact_cut);
    settings.Numbering = c.numbering;
    settings.NumberingPattern = c.pattern;
    // A fresh TSMSInfo does not ask for an advert, so the segments hold just the text and its
    // numbering.
    TSMSInfo info;
    EXPECT_EQ(SplitContent(settings, c.content, info), c.expected);
  }
}

TEST(SplitContent, EveryBreakCharacterEndsASegment) {
  for (const char* mark : {",", "?", "!", ":", ";", "，", "。", "？", "！", "：", "；"}) {
    SCOPED_TRACE(mark);
    TSMSInfo info;
    // The text has 100 units with the mark at position 30. Cutting after the mark leaves exactly
    // 70, which fits into one more segment.
    const Segments got = SplitContent(NormalSettings(), Han(29) + mark + Han(70), info);
    EXPECT_EQ(got, (Segments{Han(29) + mark, Han(70)}));
  }
}

TEST(SplitContent, MarksThatAreNotBreakCharactersNeverMoveACut) {
  for (const char* mark : {".", "、", "·", " ", "-", "…", "）", "．"}) {
    SCOPED_TRACE(mark);
    TSMSInfo info;
    const Segments got = SplitContent(NormalSettings(), Han(29) + mark + Han(70), info);
    // A wrong count must end the test here, because got[0] is read next. The 100 units split into
    // 70 and 30, as if the mark were an ordinary character.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(text::Utf16Length(got[0]), 70u);
  }
}

struct AdvertCase {
  const char* name;
  int32_t segment_length;
  bool numbering;
  std::string content;
  std::vector<TAdvertItem> adverts;
  Segments expected;
  // AddAdvert goes in as true and comes back false when no advert was appended.
  bool add_advert_after;
  std::string advert_text_after;
};

std::vector<AdvertCase> AdvertCases() {
  // Six units long, so in a window of 70 the last segment may hold at most 64 before it. The empty
  // end date means that it does not expire.
  const TAdvertItem td{u"回复TD退订", ""};
  // The first advert in list order that has not expired and fits the room left is taken. With
  // (m/n) the window is 65: 125 characters leave 60 in the last segment and room for 5, too little
  // for td, while 124 leave 59 and room for exactly 6. In the too-long case the first advert has
  // 11 units and the room is 10.
  return {
      {"exact length leaves no room", 70, false, Han(70), {td}, {Han(70)}, false, ""},
      {"advert joins the one-character last segment",
       70,
       false,
       Han(71),
       {td},
       {Han(70), Han(1, 70) + "回复TD退订"},
       true,
       "回复TD退订"},
      {"advert ending today is used",
       70,
       false,
       Han(10),
       {{u"今日优惠", kToday}},
       {Han(10) + "今日优惠"},
       true,
       "今日优惠"},
      {"advert ending yesterday is skipped for the next",
       70,
       false,
       Han(10),
       {{u"昨日优惠", kYesterday}, {u"长期有效", ""}},
       {Han(10) + "长期有效"},
       true,
       "长期有效"},
      {"too-long first advert skipped",
       70,
       false,
       Han(60),
       {{u"这是一条太长的广告词啊", ""}, td},
       {Han(60) + "回复TD退订"},
       true,
       "回复TD退订"},
      {"advert filling the room exactly is used",
       70,
       false,
       Han(64),
       {td},
       {Han(64) + "回复TD退订"},
       true,
       "回复TD退订"},
      {"no advert fits", 70, false, Han(65), {td}, {Han(65)}, false, ""},
      {"no advert configured", 70, false, Han(5), {}, {Han(5)}, false, ""},
      {"room is measured in the numbered window",
       70,
       true,
       Han(125),
       {td},
       {"(1/2)" + Han(65), "(2/2)" + Han(60, 65)},
       false,
       ""},
      {"numbered last segment takes an advert",
       70,
       true,
       Han(124),
       {td},
       {"(1/2)" + Han(65), "(2/2)" + Han(59, 65) + "回复TD退订"},
       true,
       "回复TD退订"},
  };
}

TEST(SplitContent, AppendsTheChosenAdvertToTheLastSegment) {
  VirtualEnv env(FixedDay());
  for (AdvertCase& c : AdvertCases()) {
    SCOPED_TRACE(c.name);
    // Exact cutting keeps break characters out of play, so the room in the last segment follows
    // from the lengths alone.
    TContentSettings settings = NormalSettings(c.segment_length, true);
    settings.Numbering = c.numbering;
    // Set for each case, but without effect while Numbering is false.
    settings.NumberingPattern = u"(m/n)";
    settings.Adverts = c.adverts;
    TSMSInfo info = WantingAdvert();
    EXPECT_EQ(SplitContent(settings, c.content, info, env), c.expected);
    EXPECT_EQ(info.AddAdvert, c.add_advert_after);
    EXPECT_EQ(info.AdvertText, c.advert_text_after);
  }
}

TEST(SplitContent, TooLongFirstAdvertGivesWayToOneThatFits) {
  VirtualEnv env(FixedDay());
  TContentSettings settings = NormalSettings();
  // 66 characters leave room for 4. The first advert has 6 units and is passed over, the second
  // has 2.
  settings.Adverts = {{u"太长的广告词", ""}, {u"退订", ""}};
  TSMSInfo info = WantingAdvert();
  EXPECT_EQ(SplitContent(settings, Han(66), info, env), Segments{Han(66) + "退订"});
  EXPECT_TRUE(info.AddAdvert);
  EXPECT_EQ(info.AdvertText, "退订");
}

TEST(SplitContent, WithoutAddAdvertNoAdvertIsAppendedAndInfoKept) {
  TContentSettings settings = NormalSettings();
  settings.Adverts = {{u"退订", ""}};
  TSMSInfo info;
  // A value set beforehand shows that AdvertText is not even emptied when no advert was asked for.
  info.AdvertText = "earlier";
  EXPECT_EQ(SplitContent(settings, Han(5), info), Segments{Han(5)});
  EXPECT_FALSE(info.AddAdvert);
  EXPECT_EQ(info.AdvertText, "earlier");
}

TEST(SplitContent, LeavesInfoUntouchedWhenThereIsNoLastSegment) {
  TContentSettings settings = NormalSettings();
  settings.Adverts = {{u"退订", ""}};
  for (int32_t length : {70, 0, -1}) {
    SCOPED_TRACE(length);
    settings.SegmentLength = length;
    TSMSInfo info = WantingAdvert();
    info.AdvertText = "earlier";
    // Length 70 is paired with an empty text, which gives no segment at all; 0 and -1 get three
    // characters, which go out uncut. Either way the request for an advert stays as it was.
    SplitContent(settings, length > 0 ? "" : Han(3), info);
    EXPECT_TRUE(info.AddAdvert);
    EXPECT_EQ(info.AdvertText, "earlier");
  }
}

TEST(SplitContent, AdvertEndingTodayStopsTomorrow) {
  VirtualEnv env(FixedDay());
  TContentSettings settings = NormalSettings();
  settings.Adverts = {{u"今日优惠", kToday}};
  TSMSInfo info = WantingAdvert();
  EXPECT_EQ(SplitContent(settings, "你好", info, env), Segments{"你好今日优惠"});
  // The end date itself still counts as valid, so the same advert drops out once the clock has
  // moved on by a day.
  env.Advance(std::chrono::hours(24));
  // The info is used again, so the first call's result is cleared and the advert asked for anew.
  info.Clear();
  info.AddAdvert = true;
  EXPECT_EQ(SplitContent(settings, "你好", info, env), Segments{"你好"});
  EXPECT_FALSE(info.AddAdvert);
}

TEST(SplitContent, LongTextCutIntoFullWindowsAndARest) {
  // Each repeat is 70 units long and ends in a break character, so every window is used in full.
  // The 70 repeats and the 3 characters left over make 71 segments.
  const std::string text = Repeat(Han(69) + "。", 70) + Han(3);
  TSMSInfo info;
  const Segments got = SplitContent(NormalSettings(), text, info);
  ASSERT_EQ(got.size(), 71u);
  // Writing i + 1 < size leaves out the last segment, which is the short rest checked below.
  for (size_t i = 0; i + 1 < got.size(); ++i) EXPECT_EQ(got[i], Han(69) + "。");
  EXPECT_EQ(got.back(), Han(3));
}

}  // namespace
}  // namespace sptavrel
