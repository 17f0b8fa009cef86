// The balance query against the real gateway simulator, over HTTP.
#include <gtest/gtest.h>

#include "src/settings/settings_logic.h"
#include "tests/fixtures/gateway_sim.h"
#include "tests/settings/recording_view.h"
#include "tests/settings/settings_fixture.h"

namespace sptavrel::testing {
namespace {

// Queries a simulator that knows a single account, market01 with the password pw-01 and a balance
// of 12850.
class BalanceFromSimulatorTest : public ::testing::Test {
 protected:
  BalanceFromSimulatorTest() : sim_({"--account", "market01:pw-01:12850"}) {
    store_.AddPipe(1, "A");
  }
  // Types the account into the controls and presses 查询.
  void Query(const std::string& user, const std::string& password) {
    logic_.Open(&view_);
    // Typed over the values of the stored pipe and not confirmed with OK: the query takes what
    // stands in the controls.
    view_.SetText(TEditId::edtWebAddress, sim_.Url());
    view_.SetText(TEditId::edtUserName, user);
    view_.SetText(TEditId::edtPassword, password);
    logic_.btnQueryClick();
    // Success and refusal each bring exactly one box, so the tests may read boxes[0].
    ASSERT_EQ(view_.boxes.size(), 1u);
  }

  GatewaySim sim_;
  StoreFixture store_;
  RecordingView view_;
  // Declared after the store and the view, so it is destroyed before them.
  TTavrelSetLogic logic_{store_.Config(), nullptr};
};

TEST_F(BalanceFromSimulatorTest, ThreeFieldReplyShowsTheBalance) {
  Query("market01", "pw-01");
  EXPECT_EQ(view_.Text(TEditId::edtReserve), "12850");
  EXPECT_EQ(view_.boxes[0].text, "查询成功");
  EXPECT_EQ(view_.boxes[0].caption, "提示");
}

TEST_F(BalanceFromSimulatorTest, RefusalsAreShownAsQueryErrors) {
  Query("market01", "wrong");
  EXPECT_EQ(view_.boxes[0].kind, ShownBox::kError);
  EXPECT_EQ(view_.boxes[0].text, "查询出错，原因：wrong password");
  // A refused query leaves the balance at its initial 0.
  EXPECT_EQ(view_.Text(TEditId::edtReserve), "0");
}

}  // namespace
}  // namespace sptavrel::testing
