// Helpers for tests that compare the eighteen fields of pipes.
#pragma once

#include <gtest/gtest.h>

#include "src/config/tavrel_config.h"

namespace sptavrel {

// Gives every one of the eighteen fields a value that differs from a new item's.
inline void FillDistinct(TTavrelSetItem& item) {
  // The numbers also differ from one another, so a copy or load that swaps two numeric fields
  // shows up as a mismatch. The values must stay unlike those of a blank item, which are zero,
  // empty or false; otherwise a field that was skipped would pass unnoticed. A field added to the
  // item needs a line here and one in ExpectSameFields.
  item.PipeNo = 3;
  item.PipeName.set("Marketing");
  item.DownWebAddresss.set("http://gw.example/tavrel");
  item.UseSendThread = true;
  item.UseReceiveThread = true;
  item.UseStatusThread = true;
  item.ProcessFail = true;
  item.SendThreadCnt = 2;
  item.UseLong = 5;
  item.SendMobile = true;
  item.SendUnicom = true;
  item.SendTelecom = true;
  item.FetchMaxCnt = 11;
  item.FetchPauseSecond = 12;
  item.StatusPauseMinute = 13;
  item.InDay = 14;
  item.UserName.set("user");
  item.Password.set("pw");
}

// EXPECT is used rather than ASSERT so that one run reports each differing field. StoredPassword
// and PasswordProblem are not compared here; a test that cares about them has to check them
// itself.
inline void ExpectSameFields(const TTavrelSetItem& a, const TTavrelSetItem& b) {
  EXPECT_EQ(a.PipeNo, b.PipeNo);
  EXPECT_EQ(a.PipeName.get(), b.PipeName.get());
  EXPECT_EQ(a.DownWebAddresss.get(), b.DownWebAddresss.get());
  EXPECT_EQ(a.UseSendThread, b.UseSendThread);
  EXPECT_EQ(a.UseReceiveThread, b.UseReceiveThread);
  EXPECT_EQ(a.UseStatusThread, b.UseStatusThread);
  EXPECT_EQ(a.ProcessFail, b.ProcessFail);
  EXPECT_EQ(a.SendThreadCnt, b.SendThreadCnt);
  EXPECT_EQ(a.UseLong, b.UseLong);
  EXPECT_EQ(a.SendMobile, b.SendMobile);
  EXPECT_EQ(a.SendUnicom, b.SendUnicom);
  EXPECT_EQ(a.SendTelecom, b.SendTelecom);
  EXPECT_EQ(a.FetchMaxCnt, b.FetchMaxCnt);
  EXPECT_EQ(a.FetchPauseSecond, b.FetchPauseSecond);
  EXPECT_EQ(a.StatusPauseMinute, b.StatusPauseMinute);
  EXPECT_EQ(a.InDay, b.InDay);
  EXPECT_EQ(a.UserName.get(), b.UserName.get());
  EXPECT_EQ(a.Password.get(), b.Password.get());
}

}  // namespace sptavrel
