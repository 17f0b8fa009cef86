/*
 * Checks the in-memory list of pipes without any file: how a TTavrelSet adds, finds and deletes
 * its items. Add returns a pointer into the set that stays valid while more items are added, so
 * the tests compare items by address. A PipeHold marks an item as in use for the length of a scope
 * and blocks its deletion.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "src/config/tavrel_config.h"
#include "tests/config/item_fields.h"

namespace sptavrel {
namespace {

TEST(TavrelSetTest, AddedItemHasEveryFieldZeroEmptyOrFalse) {
  TTavrelSet set;
  TTavrelSetItem* item = set.Add();
  TTavrelSetItem blank;
  ExpectSameFields(*item, blank);
  EXPECT_EQ(item->SendThreadCnt, 0);  // the file's defaults belong to Load only
  EXPECT_EQ(item->FetchMaxCnt, 0);
  EXPECT_EQ(item->PipeName.get(), "");
  EXPECT_FALSE(item->UseSendThread);
}

TEST(TavrelSetTest, AssignCopiesAllEighteenFields) {
  TTavrelSetItem source, target;
  FillDistinct(source);
  source.StoredPassword.set("ENC1:kept");
  source.PasswordProblem.set("why");
  target.Assign(source);
  ExpectSameFields(target, source);
  // These two go along with the eighteen fields, so a copied pipe can still save a password that
  // could not be opened.
  EXPECT_EQ(target.StoredPassword.get(), "ENC1:kept");
  EXPECT_EQ(target.PasswordProblem.get(), "why");
  // Assigning an item to itself must leave its values intact.
  target.Assign(target);
  ExpectSameFields(target, source);
}

TEST(TavrelSetTest, ItemsOutsideTheSetRaiseOutOfRange) {
  TTavrelSet set;
  EXPECT_THROW(set.Items(0), std::out_of_range);
  TTavrelSetItem* first = set.Add();
  TTavrelSetItem* second = set.Add();
  EXPECT_EQ(set.Count(), 2);
  EXPECT_EQ(set.Items(0), first);
  EXPECT_EQ(set.Items(1), second);
  EXPECT_THROW(set.Items(2), std::out_of_range);
  EXPECT_THROW(set.Items(-1), std::out_of_range);
  EXPECT_EQ(set.Snapshot(), (std::vector<TTavrelSetItem*>{first, second}));
}

TEST(TavrelSetTest, FindPipeYieldsTheFirstItemWithTheNumberOrNone) {
  TTavrelSet set;
  TTavrelSetItem* a = set.Add();
  TTavrelSetItem* b = set.Add();
  TTavrelSetItem* c = set.Add();
  a->PipeNo = 4;
  b->PipeNo = 9;
  c->PipeNo = 9;
  // Two items carry number 9, and the one added first is returned.
  EXPECT_EQ(set.FindPipe(9), b);
  EXPECT_EQ(set.FindPipe(4), a);
  EXPECT_EQ(set.FindPipe(5), nullptr);
  EXPECT_EQ(TTavrelSet().FindPipe(0), nullptr);
}

TEST(TavrelSetTest, DeleteRefusesAHeldItemAndFreesAnUnheldOne) {
  TTavrelSet set;
  TTavrelSetItem* held = set.Add();
  TTavrelSetItem* other = set.Add();
  {
    PipeHold hold(held);
    EXPECT_EQ(held->Holders, 1);
    // Refusal is reported by the return value and leaves the set unchanged, whereas an index
    // outside the set throws, as with Delete(5) below.
    EXPECT_FALSE(set.Delete(0));
    EXPECT_EQ(set.Count(), 2);
  }
  EXPECT_EQ(held->Holders, 0);
  // The hold ended with the block above, so the item is freed now and held must not be used after
  // this call.
  EXPECT_TRUE(set.Delete(0));
  EXPECT_EQ(set.Count(), 1);
  EXPECT_EQ(set.Items(0), other);
  EXPECT_THROW(set.Delete(5), std::out_of_range);
  set.Clear();
  EXPECT_EQ(set.Count(), 0);
}

}  // namespace
}  // namespace sptavrel
