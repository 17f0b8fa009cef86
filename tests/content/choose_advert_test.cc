/*
 * Checks how ChooseAdvert picks an advert: the first in list order that fits the room and has not
 * passed its end date, or an empty text if none qualifies. A table covers room, dates and order on
 * one fixed day, and a second test moves the virtual clock past midnight.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/content/content.h"
#include "tests/content/content_test_util.h"

namespace sptavrel {
namespace {

using testing::FixedDay;
using testing::kToday;
using testing::kTomorrow;
using testing::kYesterday;

// The room is counted in UTF-16 units, so 😀😀 takes four and does not fit a room of 3.
struct ChooseCase {
  const char* name;
  std::vector<TAdvertItem> adverts;
  int32_t room;
  std::u16string expected;
};

std::vector<ChooseCase> ChooseCases() {
  // An empty end date means that the advert does not expire.
  const TAdvertItem forever{u"回复TD退订", ""};  // six units
  return {
      {"no room", {forever}, 0, u""},
      {"negative room", {forever}, -5, u""},
      {"no adverts", {}, 70, u""},
      {"no end date", {forever}, 70, u"回复TD退订"},
      {"end date today still used", {{u"今日", kToday}}, 70, u"今日"},
      {"end date tomorrow used", {{u"明日", kTomorrow}}, 70, u"明日"},
      {"end date yesterday skipped for the next",
       {{u"昨日", kYesterday}, forever},
       70,
       u"回复TD退订"},
      {"only expired adverts", {{u"昨日", kYesterday}, {u"去年", "2025-12-31"}}, 70, u""},
      {"too long first advert skipped",
       {{u"这是一条很长的广告", ""}, {u"短广告", ""}},
       5,
       u"短广告"},
      {"advert exactly the room", {forever}, 6, u"回复TD退订"},
      {"advert one over the room", {forever}, 5, u""},
      {"first fitting advert wins", {{u"甲", ""}, {u"乙", ""}}, 70, u"甲"},
      {"a surrogate pair counts two", {{u"😀😀", ""}, {u"好", ""}}, 3, u"好"},
      {"end date compared as text", {{u"格式", "2026-12-22 23:59"}}, 70, u"格式"},
  };
}

TEST(ChooseAdvert, PicksTheFirstAdvertThatFitsAndStillRuns) {
  // End dates are compared as text with today's date: "2026-12-22 23:59" is longer than
  // "2026-12-22" and sorts after it, so that advert still runs.
  VirtualEnv env(FixedDay());
  for (const ChooseCase& c : ChooseCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChooseAdvert(c.adverts, c.room, env), c.expected);
  }
}

TEST(ChooseAdvert, ReadsTheDayFromTheEnvironment) {
  VirtualEnv env(VirtualEnv::LocalTime(2026, 12, 22, 23, 59, 59));
  const std::vector<TAdvertItem> adverts = {{u"今日", kToday}, {u"其他", ""}};
  EXPECT_EQ(ChooseAdvert(adverts, 70, env), u"今日");
  // One second takes the clock from 23:59:59 to the next day, which ends the first advert.
  env.Advance(std::chrono::seconds(1));
  EXPECT_EQ(ChooseAdvert(adverts, 70, env), u"其他");
}

}  // namespace
}  // namespace sptavrel
