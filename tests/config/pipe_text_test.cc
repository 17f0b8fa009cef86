/*
 * Checks that TavrelPipeText joins the pipes of a set as number,name pairs with semicolons between
 * them, dropping commas and semicolons from the names so that they can't be mistaken for
 * separators.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "src/config/tavrel_config.h"

namespace sptavrel {
namespace {

TEST(TavrelPipeTextTest, ListsNumberAndCleanedNameOfEveryPipe) {
  struct Case {
    std::vector<std::pair<int32_t, std::string>> pipes;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{{1, "Main"}, {4, "A,B;C"}}, "1,Main;4,ABC"},
      {{{3, ""}, {5, "x"}}, "3,;5,x"},
      {{{5, "x"}, {3, ""}}, "5,x;3,"},
      {{{-2, "neg"}}, "-2,neg"},
      {{{7, ",;"}, {8, " spaced "}}, "7,;8, spaced "},
      {{{1, "中文通道"}}, "1,中文通道"},
  };
  for (const Case& c : cases) {
    TTavrelSet set;
    // Pipes go in as listed, and the case 5, 3 expects "5,x;3,", so the text follows the order of
    // the set and not the pipe numbers.
    for (const auto& [no, name] : c.pipes) {
      TTavrelSetItem* item = set.Add();
      item->PipeNo = no;
      item->PipeName.set(name);
    }
    EXPECT_EQ(TavrelPipeText(set), c.text);
  }
}

}  // namespace
}  // namespace sptavrel
