// The dialog's behaviour on a recording view over a real store and a real Tavrel.ini.
#include "src/settings/settings_logic.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "src/common/untpub.h"
#include "tests/settings/recording_view.h"
#include "tests/settings/settings_fixture.h"

namespace sptavrel::testing {
namespace {

using E = TEditId;
using C = TCheckId;

// Runs the logic without Qt: the recording view holds what the controls would show and collects
// the boxes. Since nothing fires events, the tests call the handlers themselves, as the form would
// do on a click or key. Pipes go into store_ before Open().
class SettingsLogicTest : public ::testing::Test {
 protected:
  // Opens the dialog over the store as it is now.
  void Open() {
    // A new logic each time, so records changed in an earlier round are dropped unless OK has put
    // them into the store.
    logic_ = std::make_unique<TTavrelSetLogic>(store_.Config(), nullptr);
    logic_->Open(&view_);
  }
  void Select(int index) {
    // Setting the index only moves the selection; the handler call is what saves the old pipe and
    // shows the new one. An index of -1 stands for no selection.
    view_.SetItemIndex(index);
    logic_->lstPipeListClick();
  }
  void Type(E id, const std::string& text) { view_.SetText(id, text); }
  // Needs at least one box, as back() on an empty list is undefined.
  const ShownBox& LastBox() const { return view_.boxes.back(); }
  // The live item in the store, in contrast to logic_->Record(), the dialog's working copy that
  // reaches the store on OK.
  TTavrelSetItem* Pipe(int index) { return store_.Config().Sets.Items(index); }

  // The logic uses both the store and the view, so it is declared last and destroyed first.
  StoreFixture store_;
  RecordingView view_;
  std::unique_ptr<TTavrelSetLogic> logic_;
};

TEST_F(SettingsLogicTest, OpeningListsThePipesAndShowsTheFirst) {
  // 5 is 4 + 1: long messages for mobile and telecom, normal ones for unicom, as the radio checks
  // at the end expect.
  store_.AddPipe(7, "Main")->UseLong = 5;
  store_.AddPipe(2, "Backup");
  Open();
  ASSERT_EQ(view_.ItemCount(), 2);
  // The entries keep the order of the store, so number 7 stands before number 2.
  EXPECT_EQ(view_.ItemText(0), "Tavrel通道[7]-Main");
  EXPECT_EQ(view_.ItemText(1), "Tavrel通道[2]-Backup");
  EXPECT_EQ(view_.ItemIndex(), 0);
  EXPECT_EQ(view_.Text(E::edtPipeNo), "7");
  EXPECT_EQ(view_.Text(E::edtPipeName), "Main");
  EXPECT_EQ(view_.Text(E::edtWebAddress), "http://127.0.0.1:9/tavrel");
  EXPECT_EQ(view_.Text(E::edtSendThreadCnt), "2");
  EXPECT_EQ(view_.Text(E::edtFetchMaxCnt), "300");
  EXPECT_EQ(view_.Text(E::edtFetchPauseSecond), "30");
  EXPECT_EQ(view_.Text(E::edtStatusPauseMinute), "20");
  EXPECT_EQ(view_.Text(E::edtInDay), "3");
  EXPECT_EQ(view_.Text(E::edtPassword), "secret7");
  EXPECT_EQ(view_.Text(E::edtReserve), "0");
  EXPECT_TRUE(view_.Checked(C::ckbSendToMobile));
  // The fixture's pipe has mobile ticked but not unicom;
  // SendingPipeWithoutCarrierIsSelectedAndRefused relies on mobile being its sole carrier.
  EXPECT_FALSE(view_.Checked(C::ckbSendToUnicom));
  EXPECT_TRUE(view_.Checked(C::ckbUseReceiveThread));
  EXPECT_TRUE(view_.Checked(C::srbMLong));
  EXPECT_FALSE(view_.Checked(C::srbMNormal));
  EXPECT_TRUE(view_.Checked(C::srbUNormal));
  EXPECT_TRUE(view_.Checked(C::srbTLong));
}

TEST_F(SettingsLogicTest, AddTakesTheSmallestFreeNumberWithItsDefaults) {
  store_.AddPipe(1, "A");
  store_.AddPipe(2, "B");
  store_.AddPipe(4, "D");
  Open();
  // Typed but not saved yet; the Add that follows has to save it before it shows the new pipe.
  Type(E::edtPipeName, "A renamed");
  logic_->btnAddClick();
  ASSERT_EQ(view_.ItemCount(), 4);
  // 1, 2 and 4 are in use, so the gap at 3 is filled, while the entry itself goes to the end of
  // the list. The second Add below finds 1 to 4 taken and gets 5.
  EXPECT_EQ(view_.ItemText(3), "Tavrel通道[3]-Tavrel通道3");
  EXPECT_EQ(view_.ItemIndex(), 3);
  EXPECT_EQ(logic_->Record(0)->PipeName, "A renamed");  // the shown pipe was saved first
  EXPECT_EQ(view_.Text(E::edtPipeNo), "3");
  EXPECT_EQ(view_.Text(E::edtPipeName), "Tavrel通道3");
  EXPECT_EQ(view_.Text(E::edtWebAddress), "");
  EXPECT_EQ(view_.Text(E::edtUserName), "");
  EXPECT_EQ(view_.Text(E::edtSendThreadCnt), "1");
  EXPECT_EQ(view_.Text(E::edtFetchMaxCnt), "500");
  EXPECT_EQ(view_.Text(E::edtFetchPauseSecond), "10");
  EXPECT_EQ(view_.Text(E::edtStatusPauseMinute), "60");
  EXPECT_EQ(view_.Text(E::edtInDay), "7");
  // A new pipe has every carrier ticked and normal messages for each, but all three threads off,
  // so it does nothing until the user turns one on.
  for (C c : {C::ckbSendToMobile, C::ckbSendToUnicom, C::ckbSendToTelecom, C::srbMNormal,
              C::srbUNormal, C::srbTNormal})
    EXPECT_TRUE(view_.Checked(c)) << ControlName(c);
  for (C c : {C::ckbUseSendThread, C::ckbUseReceiveThread, C::ckbUseStatusThread, C::srbMLong,
              C::srbULong, C::srbTLong})
    EXPECT_FALSE(view_.Checked(c)) << ControlName(c);
  // Has no control, so it is read from the record; the fixture's pipes have it set, a new one does
  // not.
  EXPECT_FALSE(logic_->Record(3)->ProcessFail);
  logic_->btnAddClick();
  EXPECT_EQ(view_.ItemText(4), "Tavrel通道[5]-Tavrel通道5");
}

TEST_F(SettingsLogicTest, DeletingTheFirstSelectsTheNewFirstAndFreesItsNumber) {
  store_.AddPipe(1, "A");
  store_.AddPipe(2, "B");
  store_.AddPipe(3, "C");
  Open();
  // No answer is queued, and the view then takes the question as confirmed.
  logic_->btnDeleteClick();
  EXPECT_EQ(LastBox().kind, ShownBox::kQuestion);
  EXPECT_EQ(LastBox().text, "确实要删除通道[A]吗？");
  ASSERT_EQ(view_.ItemCount(), 2);
  EXPECT_EQ(view_.ItemIndex(), 0);
  EXPECT_EQ(view_.Text(E::edtPipeName), "B");
  // After the removal the records move up with the entries: index 0 is B in the list as well as
  // among the records.
  EXPECT_EQ(logic_->Shown(), logic_->Record(0));
  logic_->btnAddClick();
  // The free number is looked up among the dialog's records. The store still holds pipe 1 at this
  // point and would have led to 4.
  EXPECT_EQ(view_.Text(E::edtPipeNo), "1");
  EXPECT_EQ(store_.Config().Sets.Count(), 3);  // the store waits for OK
}

TEST_F(SettingsLogicTest, DeletingTheLastEntrySelectsTheOneBefore) {
  store_.AddPipe(1, "A");
  store_.AddPipe(2, "B");
  Open();
  Select(1);
  // Selecting another pipe normally saves the controls first; after a delete that must not happen,
  // or this name would end up in pipe A.
  Type(E::edtPipeName, "edited then dropped");
  logic_->btnDeleteClick();
  ASSERT_EQ(view_.ItemCount(), 1);
  EXPECT_EQ(view_.ItemIndex(), 0);
  EXPECT_EQ(view_.Text(E::edtPipeName), "A");
  EXPECT_EQ(logic_->Record(0)->PipeName, "A");  // the dropped pipe's edits went nowhere
}

TEST_F(SettingsLogicTest, DeletingTheLastRemainingEntryEmptiesAndUnticksAll) {
  store_.AddPipe(1, "A");
  Open();
  // The balance belongs to the query and not to a pipe, so emptying the controls must leave it
  // standing.
  view_.SetText(E::edtReserve, "1234");
  logic_->btnDeleteClick();
  EXPECT_EQ(view_.ItemCount(), 0);
  EXPECT_EQ(view_.ItemIndex(), -1);
  EXPECT_EQ(logic_->Shown(), nullptr);
  // The ids run from 0 without gaps, so counting covers every edit; edtReserve is left out because
  // it keeps its value.
  for (int e = 0; e < kEditCount; ++e)
    if (static_cast<E>(e) != E::edtReserve) {
      EXPECT_EQ(view_.Text(static_cast<E>(e)), "");
    }
  EXPECT_EQ(view_.Text(E::edtReserve), "1234");
  for (int c = 0; c < kCheckCount; ++c)
    EXPECT_FALSE(view_.Checked(static_cast<C>(c))) << ControlName(static_cast<C>(c));
  logic_->btnDeleteClick();  // nothing left: no question
  // The one box is the question of the first delete.
  EXPECT_EQ(view_.boxes.size(), 1u);
}

TEST_F(SettingsLogicTest, DeleteAnsweredNoKeepsTheEntry) {
  store_.AddPipe(1, "A");
  Open();
  // Queues a No for the question that comes next.
  view_.answers = {false};
  logic_->btnDeleteClick();
  EXPECT_EQ(view_.ItemCount(), 1);
  EXPECT_EQ(view_.Text(E::edtPipeName), "A");
}

TEST_F(SettingsLogicTest, RenamingKeepsTheListTextUntilReopened) {
  store_.AddPipe(1, "A");
  store_.AddPipe(2, "B");
  Open();
  // The blanks are cut off when the controls are saved into the record, and the trimmed name is
  // what comes back on Select(0).
  Type(E::edtPipeName, "  Renamed  ");
  Select(1);
  EXPECT_EQ(view_.ItemText(0), "Tavrel通道[1]-A");
  EXPECT_EQ(logic_->Record(0)->PipeName, "Renamed");
  Select(0);
  EXPECT_EQ(view_.Text(E::edtPipeName), "Renamed");
  logic_->btnOKClick();
  ASSERT_EQ(view_.closed, true);
  RecordingView again;
  // Only a newly opened dialog builds its list from the stored names, which is where the new name
  // appears.
  TTavrelSetLogic reopened(store_.Config(), nullptr);
  reopened.Open(&again);
  EXPECT_EQ(again.ItemText(0), "Tavrel通道[1]-Renamed");
}

TEST_F(SettingsLogicTest, ArrowKeysShowTheSelectedPipeOtherKeysDoNothing) {
  store_.AddPipe(1, "A");
  store_.AddPipe(2, "B");
  Open();
  // The index is moved without calling the click handler, so what is shown afterwards depends on
  // the key handler alone.
  view_.SetItemIndex(1);
  logic_->lstPipeListKeyDown(65);
  EXPECT_EQ(view_.Text(E::edtPipeName), "A");
  // The odd codes 37 and 39 select B and the even codes 38 and 40 select A, so the shown pipe has
  // to change with every key and a key that did nothing would be noticed.
  for (int key : {37, 38, 39, 40}) {
    view_.SetItemIndex(key % 2);
    logic_->lstPipeListKeyDown(key);
    EXPECT_EQ(view_.Text(E::edtPipeName), key % 2 ? "B" : "A") << key;
  }
}

// Whatever the user does next once the controls were emptied without a selection, the pipe shown
// before keeps its values (and the edits made to it), and no pipe takes the empty controls.
TEST_F(SettingsLogicTest, ControlsEmptiedWithoutASelectionAreNeverSavedIntoAPipe) {
  struct Case {
    const char* next;
    std::function<void()> act;
  } cases[] = {
      {"click on another entry", [this] { Select(1); }},
      {"arrow key",
       [this] {
         logic_->lstPipeListKeyDown(40);
         Select(0);
       }},
      {"Add", [this] { logic_->btnAddClick(); }},
      {"OK", [this] { logic_->btnOKClick(); }},
  };
  store_.AddPipe(1, "A");
  store_.AddPipe(2, "B");
  // The cases share one store. OK is the only one that writes to it and has to stay last, or the
  // later ones would start from a renamed pipe.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.next);
    // Drops the boxes and the closed state of the case before.
    view_ = RecordingView();
    Open();
    // A copy by value, taken before the edit; only the name may differ at the end.
    TPipeSet expected = *logic_->Record(0);
    expected.PipeName = "A edited";
    Type(E::edtPipeName, "A edited");
    // Losing the selection saves the typed name into record 0 and then empties the controls. With
    // Shown() null, the next action has no record to save them into.
    Select(-1);
    EXPECT_EQ(view_.Text(E::edtPipeName), "");
    EXPECT_EQ(logic_->Shown(), nullptr);
    c.act();
    EXPECT_EQ(*logic_->Record(0), expected);
    EXPECT_EQ(logic_->Record(1)->PipeName, "B");
    // OK must not raise a box either: both pipes still have their required fields.
    EXPECT_TRUE(view_.boxes.empty()) << view_.boxes.front().text;
  }
  EXPECT_EQ(view_.closed, true);
  EXPECT_EQ(Pipe(0)->PipeName.get(), "A edited");
  EXPECT_EQ(Pipe(0)->UserName.get(), "user1");
  EXPECT_EQ(Pipe(0)->Password.get(), "secret1");
  EXPECT_EQ(Pipe(0)->DownWebAddresss.get(), "http://127.0.0.1:9/tavrel");
}

TEST_F(SettingsLogicTest, RequiredFieldsAreReportedPerPipe) {
  struct Case {
    // Decides whether the address is required: the first row passes without one because the pipe
    // does not send, and the fourth misses just the user name although its address is empty too.
    bool sending;
    const char* address;
    const char* user;
    const char* password;
    // Fields holding nothing but blanks count as missing, as in the second and third row. Several
    // missing names are joined in the order address, user name, password.
    const char* line;  // nullptr: passes
  } cases[] = {
      {false, "", "u", "p", nullptr},
      {true, "  ", "u", "p", "通道[P]：WebService地址"},
      {true, "", "", " ", "通道[P]：WebService地址、用户名、密码"},
      {false, "", "", "p", "通道[P]：用户名"},
      {true, "http://x", "u", "", "通道[P]：密码"},
  };
  for (const Case& c : cases) {
    // A store, a view and a logic per row, so that no pipe or box of an earlier row takes part.
    StoreFixture store;
    TTavrelSetItem* item = store.AddPipe(1, "P");
    item->UseSendThread = c.sending;
    item->DownWebAddresss.set(c.address);
    item->UserName.set(c.user);
    item->Password.set(c.password);
    RecordingView view;
    TTavrelSetLogic logic(store.Config(), nullptr);
    logic.Open(&view);
    logic.btnOKClick();
    if (c.line == nullptr) {
      EXPECT_EQ(view.closed, true) << c.address;
      continue;
    }
    ASSERT_EQ(view.boxes.size(), 1u) << c.line;
    EXPECT_EQ(view.boxes[0].text,
              std::string("以下通道的相关必填信息不能为空，请输入。\r\n\r\n") + c.line);
    EXPECT_EQ(view.boxes[0].caption, "提示");
    EXPECT_TRUE(view.boxes[0].information);
    EXPECT_FALSE(view.closed.has_value());
  }
}

TEST_F(SettingsLogicTest, RequiredFieldsOfSeveralPipesStandOnTheirOwnLines) {
  store_.AddPipe(1, "A")->Password.set("");
  store_.AddPipe(2, "B");
  TTavrelSetItem* c = store_.AddPipe(3, "C");
  c->UserName.set("");
  c->DownWebAddresss.set("");
  Open();
  // Selects the complete pipe. This refusal names its pipes in the text and leaves the selection
  // alone, unlike the one for a missing carrier, which moves it.
  Select(1);
  logic_->btnOKClick();
  // B has all its fields and gets no line; A and C stand in list order with a blank line between
  // them.
  EXPECT_EQ(LastBox().text,
            "以下通道的相关必填信息不能为空，请输入。\r\n\r\n通道[A]：密码\r\n\r\n"
            "通道[C]：WebService地址、用户名");
  EXPECT_EQ(view_.ItemIndex(), 1);
  EXPECT_EQ(Pipe(0)->Password.get(), "");
}

TEST_F(SettingsLogicTest, SendingPipeWithoutCarrierIsSelectedAndRefused) {
  store_.AddPipe(1, "A");
  TTavrelSetItem* b = store_.AddPipe(2, "B");
  // Mobile was the only carrier of the pipe, so it now sends without any.
  b->SendMobile = false;
  // A value unlike that of the other pipes, so the check below shows that B's controls really were
  // loaded and not just its entry selected.
  b->InDay = 9;
  store_.AddPipe(3, "C")->UseSendThread = false;
  Open();
  Type(E::edtPipeName, "A2");
  logic_->btnOKClick();
  EXPECT_EQ(LastBox().text, "请先选择要发送的手机号码类型再启用发送短信功能！");
  EXPECT_EQ(LastBox().caption, "提示");
  EXPECT_EQ(view_.ItemIndex(), 1);
  EXPECT_EQ(view_.Text(E::edtInDay), "9");
  EXPECT_FALSE(view_.closed.has_value());
  // The new name sits in the record but has not reached the store: the checks cover all pipes
  // before anything is applied.
  EXPECT_EQ(Pipe(0)->PipeName.get(), "A");
  view_.SetChecked(C::ckbUseSendThread, false);  // a pipe that does not send needs no carrier
  logic_->btnOKClick();
  EXPECT_EQ(view_.closed, true);
  // The second OK applies the name typed before the refusal, so nothing had to be entered again.
  EXPECT_EQ(Pipe(0)->PipeName.get(), "A2");
  EXPECT_FALSE(Pipe(1)->UseSendThread.load());
}

TEST_F(SettingsLogicTest, EmptiedNumbersFallBackToTheirDefaults) {
  store_.AddPipe(1, "A");
  Open();
  for (E id : {E::edtSendThreadCnt, E::edtFetchMaxCnt, E::edtInDay}) Type(id, "");
  // The key filter would stop letters, but text set directly gets past it, so the logic has to
  // cope with something that is not a number.
  Type(E::edtFetchPauseSecond, "abc");
  Type(E::edtStatusPauseMinute, " 45 ");
  logic_->btnOKClick();
  ASSERT_EQ(view_.closed, true);
  // Two kinds of fallback: the thread count goes from 2 to 1 and the fetch count from 300 to 500,
  // the values of a new pipe. The two checks that follow find 3 and 30, which the pipe had before,
  // where a new pipe has 7 and 10.
  EXPECT_EQ(Pipe(0)->SendThreadCnt.load(), 1);
  EXPECT_EQ(Pipe(0)->FetchMaxCnt.load(), 500);
  EXPECT_EQ(Pipe(0)->InDay.load(), 3);
  EXPECT_EQ(Pipe(0)->FetchPauseSecond.load(), 30);
  // Blanks around a valid number do no harm.
  EXPECT_EQ(Pipe(0)->StatusPauseMinute.load(), 45);
}

TEST_F(SettingsLogicTest, LongMessageChoicesMakeTheCarrierFlags) {
  // Starts with the unicom flag alone and ends with the two others: 2 has to be cleared while 4
  // and 1 are set, which gives 5.
  store_.AddPipe(1, "A")->UseLong = 2;
  Open();
  view_.ClickRadio(C::srbMLong);
  view_.ClickRadio(C::srbUNormal);
  view_.ClickRadio(C::srbTLong);
  logic_->btnOKClick();
  ASSERT_EQ(view_.closed, true);
  EXPECT_EQ(Pipe(0)->UseLong.load(), 5);
  EXPECT_NE(store_.IniText().find("UseLong=5"), std::string::npos);
}

TEST_F(SettingsLogicTest, OkAppliesRecordsToTheLiveItemsAndSavesTheFile) {
  TTavrelSetItem* a = store_.AddPipe(1, "A");
  store_.AddPipe(2, "B");
  Open();
  Type(E::edtWebAddress, " http://gw.example/tavrel ");
  Type(E::edtPassword, "新密码");
  view_.SetChecked(C::ckbSendToTelecom, true);
  // Add saves the edits made to pipe A into its record before the controls go to the new pipe.
  logic_->btnAddClick();
  Type(E::edtUserName, "third");
  Type(E::edtPassword, "pw3");
  // The new pipe has no address and still passes, because its send thread is off.
  logic_->btnOKClick();
  ASSERT_EQ(view_.closed, true);
  ASSERT_EQ(store_.Config().Sets.Count(), 3);
  // The addresses are compared, not the contents.
  EXPECT_EQ(Pipe(0), a);  // edited in place: a worker's reference stays valid
  EXPECT_EQ(a->DownWebAddresss.get(), "http://gw.example/tavrel");
  EXPECT_TRUE(a->SendTelecom.load());
  EXPECT_TRUE(a->ProcessFail.load());  // carried through without a control
  EXPECT_TRUE(a->UseReceiveThread.load());
  EXPECT_EQ(Pipe(2)->PipeNo.load(), 3);
  EXPECT_EQ(Pipe(2)->FetchPauseSecond.load(), 10);

  std::string ini = store_.IniText();
  EXPECT_EQ(ini.find("新密码"), std::string::npos);  // protected, never in the clear
  EXPECT_EQ(ini.find("pw3"), std::string::npos);
  auto reread = store_.Reload();
  // From here on the reloaded config is checked, which shows that the protected passwords can be
  // read back, including one outside ASCII.
  ASSERT_EQ(reread->Sets.Count(), 3);
  EXPECT_EQ(reread->Sets.Items(0)->Password.get(), "新密码");
  EXPECT_EQ(reread->Sets.Items(2)->UserName.get(), "third");
  EXPECT_EQ(reread->Sets.Items(2)->StatusPauseMinute.load(), 60);
}

TEST_F(SettingsLogicTest, OkWithAnEmptyListSavesAFileWithoutPipeSections) {
  store_.AddPipe(1, "A");
  store_.AddPipe(2, "B");
  store_.Config().Save();
  std::string before = store_.IniText();
  // A section that has nothing to do with the pipes, to show that saving leaves it in the file.
  WriteFile(store_.Ini(), before + "[Other]\nKey=kept\n");
  Open();
  // Each delete takes the first entry, since the selection falls on the new first one after A is
  // gone.
  logic_->btnDeleteClick();
  logic_->btnDeleteClick();
  logic_->btnOKClick();
  ASSERT_EQ(view_.closed, true);
  EXPECT_EQ(store_.Config().Sets.Count(), 0);
  std::string ini = store_.IniText();
  // Sections of pipes saved earlier have to be removed as well, or the deleted pipes would be back
  // at the next load.
  EXPECT_EQ(ini.find("PipeSet"), std::string::npos) << ini;
  EXPECT_NE(ini.find("Key=kept"), std::string::npos);
  EXPECT_EQ(store_.Reload()->Sets.Count(), 0);
}

TEST_F(SettingsLogicTest, PipeHeldByARunningWorkerIsNotRemoved) {
  store_.AddPipe(1, "A");
  TTavrelSetItem* b = store_.AddPipe(2, "B");
  // Keeps B in use until the end of the test, as a running worker would.
  PipeHold hold(b);
  Open();
  // Edited so that the check at the end can tell whether OK had already applied A before it came
  // to the refusal for B.
  Type(E::edtPipeName, "A edited");
  Select(1);
  logic_->btnDeleteClick();
  logic_->btnOKClick();
  EXPECT_FALSE(view_.closed.has_value());
  EXPECT_EQ(LastBox().caption, "提示");
  EXPECT_NE(LastBox().text.find("通道[B]"), std::string::npos) << LastBox().text;
  EXPECT_NE(LastBox().text.find("不能删除"), std::string::npos);
  // Nothing was applied: the refusal comes before any change.
  ASSERT_EQ(store_.Config().Sets.Count(), 2);
  EXPECT_EQ(store_.Config().Sets.Items(1), b);
  EXPECT_EQ(Pipe(0)->PipeName.get(), "A");
}

TEST_F(SettingsLogicTest, PastedLineBreakIsRefusedBeforeAnythingChanges) {
  store_.AddPipe(1, "A");
  store_.Config().Save();
  std::string before = store_.IniText();
  Open();
  // A value in an ini file ends with its line, so the second half would be read back as a line of
  // its own.
  Type(E::edtUserName, "first\r\nsecond");
  logic_->btnOKClick();
  EXPECT_FALSE(view_.closed.has_value());
  EXPECT_EQ(LastBox().text, "通道[A]的用户名不能包含换行符，请修改。");
  EXPECT_EQ(Pipe(0)->UserName.get(), "user1");
  EXPECT_EQ(store_.IniText(), before);
}

TEST_F(SettingsLogicTest, FileThatCannotBeWrittenIsReportedAndTheDialogStaysOpen) {
  // The folder does not exist, so the file cannot be created there; the settings themselves are
  // valid and the failure comes from the save.
  TTavrelConfig unwritable(store_.Folder() + "/missing-folder/Tavrel.ini");
  TTavrelSetLogic logic(unwritable, nullptr);
  logic.Open(&view_);
  // A new pipe does not send, so the user name and password suffice to get past the checks and on
  // to writing the file.
  logic.btnAddClick();
  Type(E::edtUserName, "u");
  Type(E::edtPassword, "p");
  logic.btnOKClick();
  EXPECT_FALSE(view_.closed.has_value());
  ASSERT_FALSE(view_.boxes.empty());
  EXPECT_EQ(LastBox().kind, ShownBox::kError);
  EXPECT_NE(LastBox().text.find("Unable to write to"), std::string::npos) << LastBox().text;
}

// Passes 8, 13 and the digits. '/' and ':' are the neighbours of '0' and '9' and catch a range
// that is off by one; the full-width five is a digit in Unicode but not one of the ten accepted
// here.
TEST(ValidateKeyPress, PassesBackspaceEnterAndDigitsOnly) {
  struct {
    char16_t key;
    bool passes;
  } cases[] = {{8, true},     {13, true},    {u'0', true},  {u'5', true},  {u'9', true},
               {u'a', false}, {u'-', false}, {u' ', false}, {u'.', false}, {9, false},
               {27, false},   {u'/', false}, {u':', false}, {u'５', false}};
  for (auto c : cases) EXPECT_EQ(ValidateKeyPress(c.key), c.passes) << int(c.key);
}

// A gateway whose GetInfo answers with a fixed body, over real HTTP, and keeps what it was sent.
class FixedReplyGateway {
 public:
  explicit FixedReplyGateway(std::string reply) : reply_(std::move(reply)) {
    // Runs on a thread of the server. The tests read user_ and pwd_ after the query has returned,
    // when the handler has stored them.
    server_.Post("/tavrel/GetInfo", [this](const httplib::Request& req, httplib::Response& res) {
      user_ = req.get_param_value("user");
      pwd_ = req.get_param_value("pwd");
      res.set_content(reply_, "text/plain; charset=utf-8");
    });
    server_.set_keep_alive_max_count(1);  // one request per connection: stop() need not wait
    // Takes any free port, so parallel runs do not collide. The port is bound before the thread
    // starts, so Url() is right as soon as the constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~FixedReplyGateway() {
    // Has to come before join(), since the thread stays in listen_after_bind() until the server is
    // stopped.
    server_.stop();
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/tavrel"; }
  std::string user_, pwd_;

 private:
  std::string reply_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class BalanceQueryTest : public SettingsLogicTest {
 protected:
  // Adds a pipe on each call, so a test that loops has to clear the store in between.
  void Query(const std::string& url, const std::string& user, const std::string& password) {
    store_.AddPipe(1, "A");
    Open();
    // The blanks around the address and after the password must be trimmed, or neither the call
    // nor the digest would match.
    Type(E::edtWebAddress, " " + url + " ");
    Type(E::edtUserName, user);
    Type(E::edtPassword, password + " ");
    logic_->btnQueryClick();
  }
};

TEST_F(BalanceQueryTest, ReplyFieldsGiveTheBalance) {
  struct {
    const char* reply;
    // The balance is what follows the second semicolon, or the first when there is just one:
    // "12;450" gives 450. Later semicolons belong to it, so "1;R;a;b" gives "a;b".
    const char* balance;
  } cases[] = {{"12;REF12;300", "300"}, {"12;450", "450"}, {"1;R;a;b", "a;b"}};
  for (auto c : cases) {
    FixedReplyGateway gateway(c.reply);
    view_ = RecordingView();
    Query(gateway.Url(), "acc", "pass");
    EXPECT_EQ(view_.Text(E::edtReserve), c.balance) << c.reply;
    EXPECT_EQ(LastBox().text, "查询成功");
    EXPECT_EQ(LastBox().caption, "提示");
    EXPECT_TRUE(LastBox().information);
    EXPECT_EQ(gateway.user_, "acc");
    // The gateway receives the MD5 digest and not the password, computed without the trailing
    // blank that Query() added.
    EXPECT_EQ(gateway.pwd_, TEncrypt::MD5Digest("pass"));
    store_.Config().Sets.Clear();
  }
}

TEST_F(BalanceQueryTest, ErrorRepliesAreShownAsQueryErrors) {
  // A reply without a semicolon is taken as an error text and shown after a fixed prefix. An
  // access violation is replaced by a hint at the address, which tells the user more than the raw
  // text.
  struct {
    const char* reply;
    const char* error;
  } cases[] = {
      {"user or password wrong", "查询出错，原因：user or password wrong"},
      {"Access violation at address 00000000", "查询出错，原因：WebService地址配置不正确！"}};
  for (auto c : cases) {
    FixedReplyGateway gateway(c.reply);
    view_ = RecordingView();
    Query(gateway.Url(), "acc", "pass");
    ASSERT_FALSE(view_.boxes.empty());
    EXPECT_EQ(LastBox().kind, ShownBox::kError);
    EXPECT_EQ(LastBox().text, c.error);
    EXPECT_EQ(view_.Text(E::edtReserve), "0");
    store_.Config().Sets.Clear();
  }
}

TEST_F(BalanceQueryTest, EmptyReplyShowsNothing) {
  FixedReplyGateway gateway("");
  Query(gateway.Url(), "acc", "pass");
  // An empty reply is neither a balance nor an error, so no box at all is expected.
  EXPECT_TRUE(view_.boxes.empty());
  EXPECT_EQ(view_.Text(E::edtReserve), "0");
}

TEST_F(BalanceQueryTest, FailedCallNamesItsCause) {
  // Nothing is expected to listen on port 1, so the call fails at the connection and there is no
  // reply to read.
  std::string dead = "http://127.0.0.1:1/tavrel";
  Query(dead, "acc", "pass");
  ASSERT_EQ(view_.boxes.size(), 1u);
  EXPECT_EQ(LastBox().kind, ShownBox::kError);
  // rfind with position 0 tests for a prefix. The cause comes from the HTTP call and may vary, so
  // the next line merely demands that there is one.
  EXPECT_EQ(LastBox().text.rfind("查询出错，原因：", 0), 0u) << LastBox().text;
  EXPECT_GT(LastBox().text.size(), std::string("查询出错，原因：").size());
}

TEST_F(BalanceQueryTest, MissingAccountFieldsAskForThem) {
  // Query() puts blanks around the empty address, so a field of blanks counts as missing here too.
  Query("", "acc", "pass");
  ASSERT_EQ(view_.boxes.size(), 1u);
  EXPECT_EQ(LastBox().kind, ShownBox::kMessage);
  // One fixed text names the three fields, although only the address is missing.
  EXPECT_EQ(LastBox().text, "WebService地址、用户名、密码不能为空，请输入！");
}

TEST_F(BalanceQueryTest, QueryLeavesRecordsAndStoreAlone) {
  FixedReplyGateway gateway("3;R3;77");
  Query(gateway.Url(), "other", "pw");
  EXPECT_EQ(view_.Text(E::edtReserve), "77");
  // The query reads the controls without saving them, so "other" must not be in the record. This
  // is checked before Add, which does save them.
  EXPECT_EQ(logic_->Record(0)->UserName, "user1");
  EXPECT_EQ(Pipe(0)->UserName.get(), "user1");
  logic_->btnAddClick();  // another pipe shown: the balance stays on display
  EXPECT_EQ(view_.Text(E::edtReserve), "77");
}

}  // namespace
}  // namespace sptavrel::testing
