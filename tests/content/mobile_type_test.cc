/*
 * Checks how a phone number is assigned to a carrier by its leading characters: 0, 1 and 2 stand
 * for the mobile, unicom and telecom lists, 3 for no match. Each test builds settings from three
 * prefix lists and asks GetMobileType for the number's carrier. The tests share no state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/content/content.h"

namespace sptavrel {
namespace {

TContentSettings Carriers(std::string mobile, std::string unicom, std::string telecom) {
  TContentSettings settings;
  settings.MobilePrefixes = std::move(mobile);
  settings.UnicomPrefixes = std::move(unicom);
  settings.TelecomPrefixes = std::move(telecom);
  return settings;
}

struct MobileCase {
  const char* name;
  std::string mobile;
  uint8_t expected;
};

TEST(GetMobileType, FindsTheCarrierFromThreeAndFourCharacterPrefixes) {
  // The number 13 is shorter than a prefix, so the whole of it is looked for and found inside 134.
  // 17001234567 is already settled by 170, which lies inside 1700. The empty number must give 3,
  // although an empty text can be found in any list.
  const TContentSettings settings = Carriers(
      "134,135,136,137,138,139,147,150", "130,131,132,155,156,186", "133,153,180,189,1700,1701");
  const std::vector<MobileCase> cases = {
      {"mobile", "13812345678", 0},
      {"unicom", "18612345678", 1},
      {"telecom", "18912345678", 2},
      {"four-character telecom prefix", "17001234567", 2},
      {"no carrier", "19912345678", 3},
      {"empty number", "", 3},
      {"short number matched as a whole", "13", 0},
      {"foreign format", "+8613812345678", 3},
      {"letters", "abcdefg", 3},
  };
  for (const MobileCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetMobileType(settings, c.mobile), c.expected);
  }
}

TEST(GetMobileType, PrefixInTwoListsTakesTheFirstInCarrierOrder) {
  EXPECT_EQ(GetMobileType(Carriers("145", "145", "145"), "14512345678"), 0);
  EXPECT_EQ(GetMobileType(Carriers("139", "145", "145"), "14512345678"), 1);
  EXPECT_EQ(GetMobileType(Carriers("", "", "145"), "14512345678"), 2);
}

// Four characters are looked at only when three matched nothing, and a three-character prefix
// is found inside a longer one: 170x numbers all go to the first list that names any 170x.
TEST(GetMobileType, ThreeCharacterMatchComesBeforeFourCharacterPrefixes) {
  const TContentSettings settings = Carriers("1703,1705", "1704,1709", "1700");
  EXPECT_EQ(GetMobileType(settings, "17031234567"), 0);
  // Unicom names 1709 in full, yet the answer is mobile: 170 is found inside 1703 before four
  // characters are tried.
  EXPECT_EQ(GetMobileType(settings, "17091234567"), 0);
  EXPECT_EQ(GetMobileType(Carriers("", "1704,1709", "1700"), "17001234567"), 1);
}

TEST(GetMobileType, AnySeparatorInTheListsWorks) {
  for (const char* list : {"134,138", "134;138", "134 138", "134|138", "134\n138"}) {
    SCOPED_TRACE(list);
    EXPECT_EQ(GetMobileType(Carriers(list, "", ""), "13812345678"), 0);
  }
}

TEST(GetMobileType, EmptyListsMatchNothing) {
  EXPECT_EQ(GetMobileType(Carriers("", "", ""), "13812345678"), 3);
}

}  // namespace
}  // namespace sptavrel
