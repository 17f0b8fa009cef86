/*
 * Checks the handling of texts sent as one long message: AppendLongAdvert adds an advert if there
 * is room for it, and LongSmsCount tells how many pieces are billed. Up to 70 UTF-16 units make
 * one piece, while a longer text is billed in pieces of 67, and the numbers in the cases follow
 * from these two sizes. AddAdvert in the info record asks for an advert, and AdvertText reports
 * the one that was added.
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
using testing::Repeat;
using testing::WantingAdvert;
using testing::WithAdverts;

// Adverts of `room` + 1 and of `room` units, in that order: the one chosen tells the room.
std::vector<TAdvertItem> ProbesFor(int room) {
  return {{text::Utf8ToUtf16(Repeat("长", room + 1)), ""},
          {text::Utf8ToUtf16(Repeat("告", room)), ""}};
}

struct RoomCase {
  std::string content;
  int32_t sign_length;
  int expected_room;
};

TEST(AppendLongAdvert, AppendsAnAdvertThatFillsTheLastPiece) {
  VirtualEnv env(FixedDay());
  // If text and sign together fit in 70, the room is what is left: 70 - 60 - 8 = 2. Otherwise it
  // is 67 less the text's remainder by 67 and less the sign: 100 leaves 67 - 33 = 34, and 63 with
  // a sign of 8 gives 67 - 63 - 8 = -4. A text of 134 fills its pieces exactly and is given a
  // whole further piece of 67.
  const std::vector<RoomCase> cases = {
      {Han(60), 8, 2},   {Han(0), 0, 70},       {Han(1), 0, 69},      {Han(67), 0, 3},
      {Han(62), 8, 0},   {Han(70), 0, 0},       {Han(71), 0, 63},     {Han(100), 0, 34},
      {Han(134), 0, 67}, {Han(134), 5, 62},     {Han(135), 0, 66},    {Han(201), 0, 67},
      {Han(63), 8, -4},  {Han(68) + "😀", 0, 0}, {Han(66) + "😀", 0, 2}};
  for (const RoomCase& c : cases) {
    SCOPED_TRACE(c.content.size() / 3);
    SCOPED_TRACE(c.sign_length);
    TContentSettings settings;
    // Where no room is expected, the probes are 2 and 1 units long, so an advert added by mistake
    // would show.
    settings.Adverts = ProbesFor(std::max(c.expected_room, 1));
    TSMSInfo info = WantingAdvert();
    const std::string got =
        AppendLongAdvert(settings, text::Utf8ToUtf16(c.content), info, c.sign_length, env);
    const std::string advert = c.expected_room > 0 ? Repeat("告", c.expected_room) : "";
    EXPECT_EQ(got, c.content + advert);
    EXPECT_EQ(info.AdvertText, advert);
    EXPECT_TRUE(info.AddAdvert);  // without room the advert step is not taken at all
  }
}

TEST(AppendLongAdvert, RoomWithoutAFittingAdvertTurnsTheAdvertOff) {
  VirtualEnv env(FixedDay());
  TContentSettings settings = WithAdverts({{u"回复TD退订", ""}});
  TSMSInfo info = WantingAdvert();
  // The room is 67 - 33 - 30 = 4 and the advert needs 6 units. Unlike the case without room, an
  // advert was looked for and none was found, which clears AddAdvert.
  EXPECT_EQ(AppendLongAdvert(settings, text::Utf8ToUtf16(Han(100)), info, 30, env), Han(100));
  EXPECT_FALSE(info.AddAdvert);
  EXPECT_EQ(info.AdvertText, "");
}

TEST(AppendLongAdvert, WithoutAddAdvertReturnsTheTextAndKeepsInfo) {
  TContentSettings settings = WithAdverts({{u"回复TD退订", ""}});
  TSMSInfo info;
  info.AdvertText = "earlier";
  EXPECT_EQ(AppendLongAdvert(settings, text::Utf8ToUtf16(Han(10)), info, 0), Han(10));
  EXPECT_FALSE(info.AddAdvert);
  EXPECT_EQ(info.AdvertText, "earlier");
}

TEST(AppendLongAdvert, NeverCutsOrNumbersTheText) {
  VirtualEnv env(FixedDay());
  TContentSettings settings;
  settings.SegmentLength = 10;
  settings.ExactCut = true;
  settings.Numbering = true;
  settings.NumberingPattern = u"(m/n)";
  TSMSInfo info;
  const std::string text = Han(300) + "，。";
  // The segment length, exact cut and numbering set above have no effect on this path, though the
  // text has 302 units.
  EXPECT_EQ(AppendLongAdvert(settings, text::Utf8ToUtf16(text), info, 8, env), text);
}

TEST(AppendLongAdvert, ExtremeSignLengthsDoNotOverflow) {
  VirtualEnv env(FixedDay());
  TContentSettings settings = WithAdverts({{u"退订", ""}});
  TSMSInfo info = WantingAdvert();
  // Adding the two units of text to this sign length would overflow 32 bits. There is no room, so
  // AddAdvert stays set and the same record serves the next call.
  EXPECT_EQ(AppendLongAdvert(settings, u"你好", info, INT32_MAX, env), "你好");
  // The most negative length counts as ample room, so the advert is added.
  EXPECT_EQ(AppendLongAdvert(settings, u"你好", info, INT32_MIN, env), "你好退订");
}

TEST(LongSmsCount, CountsBillingPieces) {
  const TContentSettings settings;
  // The limits lie at 70, 134 = 2 * 67 and 201 = 3 * 67, each followed by a text one unit longer.
  // An empty text still counts as one piece, and 36 emoji make 72 units, hence two pieces.
  const std::vector<std::pair<std::string, int32_t>> cases = {{"", 1},
                                                              {Han(1), 1},
                                                              {Han(70), 1},
                                                              {Han(71), 2},
                                                              {Han(134), 2},
                                                              {Han(135), 3},
                                                              {Han(201), 3},
                                                              {Han(202), 4},
                                                              {Repeat("a", 70), 1},
                                                              {Repeat("😀", 35), 1},
                                                              {Repeat("😀", 36), 2}};
  for (const auto& [content, pieces] : cases) {
    SCOPED_TRACE(content);
    EXPECT_EQ(LongSmsCount(settings, content), pieces);
  }
}

}  // namespace
}  // namespace sptavrel
