// The real Qt form on the offscreen platform, driven by clicks and key presses.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/settings/qt_message_box.h"
#include "src/settings/qt_translation.h"
#include "src/settings/settings_logic.h"
#include "src/settings/tavrel_set_form.h"
#include "tests/settings/settings_fixture.h"

namespace sptavrel::testing {
namespace {

// Answers the next modal message box with `button` and keeps its text, title and buttons.
struct SeenBox {
  QString text;
  QString title;
  // Stays false when no box came up in time, so a test can tell a missing box from one with an
  // empty text.
  bool seen = false;
  // Keyed by the enum value, so two sets of buttons compare equal whatever order the style lays
  // them out in.
  QMap<int, QString> buttons;  // standard button -> its text
};
// Call it before the action that opens the box: a modal box blocks its caller, and the timer then
// fires inside the box's own event loop. An attempt comes 10 ms after the one before; with 300
// retries that makes 301 attempts, about 3 seconds, after which it gives up without a word and
// `seen` stays as it was.
void AnswerNextBox(QMessageBox::StandardButton button, SeenBox* seen, int tries = 300) {
  // The capture copies the pointer, not the SeenBox, so the caller's object has to live until the
  // box is answered.
  QTimer::singleShot(10, [=] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // The cast gives null both when no modal widget is up yet and when the one on top is not a
    // message box; both cases are tried again.
    if (box == nullptr) {
      if (tries > 0) AnswerNextBox(button, seen, tries - 1);
      return;
    }
    // A null `seen` is allowed for tests that need the answer but not the contents.
    if (seen) {
      *seen = {box->text(), box->windowTitle(), true, {}};
      // Read before the click below, which closes the box and may end the life of its buttons.
      for (QAbstractButton* b : box->buttons()) seen->buttons[box->standardButton(b)] = b->text();
    }
    // The box must offer this button, since button() returns null for one it does not have.
    QTest::mouseClick(box->button(button), Qt::LeftButton);
  });
}

// Runs the form, the logic and a real store together. A test puts its pipes into store_ first and
// then calls Open(), because the form shows the pipes it finds at that moment; after that it acts
// through clicks and keys and checks the controls, the logic's records or the file.
class SettingsFormTest : public ::testing::Test {
 protected:
  // May be called again within a test: it builds a new logic and form over the store, so edits
  // that were not confirmed with OK are gone.
  void Open(const QString& translations = QtTranslationsFolder()) {
    // The form holds a plain pointer to the logic, so it has to go before the next line replaces
    // that logic.
    form_.reset();
    logic_ = std::make_unique<TTavrelSetLogic>(store_.Config(), nullptr);
    form_ = std::make_unique<TfrmTavrelSet>(logic_.get(), nullptr, translations);
    form_->show();
    // Clicks and item rectangles need a window that is really up. A failed ASSERT leaves this
    // function but not the test that called it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
  }
  template <typename W>
  W* Find(const char* name) {
    // Searches the whole tree of children, so controls inside group boxes are found as well. An
    // unknown name is recorded as a failure under that name and comes back as null.
    W* w = form_->findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  // QAbstractButton covers push buttons, check boxes and radio buttons alike; without a position
  // the click lands in the widget's centre.
  void Click(const char* name) { QTest::mouseClick(Find<QAbstractButton>(name), Qt::LeftButton); }
  // Selects the edit's text and types over it, key by key.
  void TypeInto(const char* name, const QString& keys) {
    QLineEdit* edit = Find<QLineEdit>(name);
    edit->selectAll();
    // Clears the edit by itself, so that empty `keys` leave it empty. Real key events also pass
    // through the form's key handling, which setText() would bypass.
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, keys);
  }
  QString TextOf(const char* name) { return Find<QLineEdit>(name)->text(); }
  void ClickEntry(int row, Qt::KeyboardModifiers modifiers = {}) {
    QListWidget* list = Find<QListWidget>("lstPipeList");
    // The rectangle is in viewport coordinates, which is why the click goes to the viewport and
    // not to the list widget. The row must exist.
    QRect rect = list->visualItemRect(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, rect.center());
  }
  // The buttons of the box that `trigger` brings up, which is answered with `answer`.
  using Buttons = QMap<int, QString>;
  Buttons ButtonsOfBox(QMessageBox::StandardButton answer, const std::function<void()>& trigger) {
    SeenBox seen;
    // Has to be set up before trigger(), which returns once the box is closed; by then `seen` is
    // filled.
    AnswerNextBox(answer, &seen);
    trigger();
    EXPECT_TRUE(seen.seen);
    return seen.buttons;
  }
  // A click into the list below its entries.
  void ClickBelowEntries(Qt::KeyboardModifiers modifiers = {}) {
    QListWidget* list = Find<QListWidget>("lstPipeList");
    // Four pixels above the lower edge is empty space as long as the entries do not fill the list,
    // so these tests keep to two pipes or fewer.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers,
                      QPoint(20, list->viewport()->height() - 4));
  }
  void KeyInList(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    QListWidget* list = Find<QListWidget>("lstPipeList");
    list->setFocus();
    QTest::keyClick(list, key, modifiers);
  }
  // The selected rows of the list itself.
  std::vector<int> SelectedRows() {
    std::vector<int> rows;
    QListWidget* list = Find<QListWidget>("lstPipeList");
    // Asks for the selection and not for the current row: the two can differ, as when Ctrl+click
    // takes the selection off a row that stays current.
    for (QListWidgetItem* item : list->selectedItems()) rows.push_back(list->row(item));
    return rows;
  }

  // Members are destroyed in reverse order: first the form, then the logic it points to, then the
  // store whose config the logic works on. Keep this order.
  StoreFixture store_;
  std::unique_ptr<TTavrelSetLogic> logic_;
  std::unique_ptr<TfrmTavrelSet> form_;
};

TEST_F(SettingsFormTest, ControlsStandWhereTheLayoutPutsThem) {
  Open();
  struct {
    const char* name;
    // Relative to the parent widget: the (11, 41) of srbULong counts from the corner of
    // fgbUnicomeType, not of the form.
    QRect rect;
    const char* caption;  // nullptr: not checked
  } cases[] = {
      {"lstPipeList", {15, 15, 350, 84}, nullptr},
      {"btnAdd", {372, 15, 76, 25}, "新建通道"},
      {"btnDelete", {372, 50, 76, 25}, "删除通道"},
      {"lblDownWebAddress", {25, 112, 84, 12}, "WebService地址"},
      {"edtWebAddress", {115, 109, 333, 18}, nullptr},
      {"edtPipeNo", {321, 137, 127, 18}, nullptr},
      {"lblFetchPauseSecond", {15, 224, 228, 12}, "待发队列空扫描间隔                  秒"},
      {"edtFetchPauseSecond", {127, 221, 99, 18}, nullptr},
      {"lblInDay", {267, 224, 180, 12}, "状态报告扫描      天内已发短信"},
      {"edtInDay", {344, 221, 28, 18}, nullptr},
      {"edtReserve", {344, 249, 61, 18}, "0"},
      {"btnQuery", {411, 246, 36, 25}, "查询"},
      {"fgbSendType", {15, 279, 433, 45}, "发送类型"},
      {"ckbSendToUnicom", {172, 19, 60, 20}, "联通"},
      {"fgbUnicomeType", {183, 331, 103, 67}, "联通短信类型"},
      {"srbULong", {11, 41, 70, 18}, "长短信"},
      {"srbTNormal", {11, 19, 70, 20}, "普通短信"},
      {"ckbUseStatusThread", {281, 18, 120, 20}, "启用状态报告线程"},
      {"lbl7", {15, 477, 138, 12}, "请注意：带*号为必填项！"},
      {"btnOK", {288, 471, 75, 25}, "确定"},
      {"btnCancel", {369, 471, 75, 25}, "取消"},
      {"lblHint", {15, 501, 270, 12}, "长短信的最大长度为200个字符，超出将发送失败！"},
  };
  for (const auto& c : cases) {
    QWidget* w = Find<QWidget>(c.name);
    // Find() has already recorded the failure, so the remaining rows can still be checked.
    if (w == nullptr) continue;
    EXPECT_EQ(w->geometry(), c.rect) << c.name;
    if (c.caption == nullptr) continue;
    QString caption;
    // These four classes do not derive from one another, so at most one cast succeeds. A widget of
    // some other class keeps an empty caption and fails the comparison.
    if (auto* b = qobject_cast<QAbstractButton*>(w)) caption = b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) caption = l->text();
    if (auto* g = qobject_cast<QGroupBox*>(w)) caption = g->title();
    if (auto* e = qobject_cast<QLineEdit*>(w)) caption = e->text();
    EXPECT_EQ(caption, QString::fromUtf8(c.caption)) << c.name;
  }
  // The rectangles alone would also fit under a wrong parent. For radio buttons the parent matters
  // beyond the position, since Qt makes those with the same parent exclude one another.
  EXPECT_EQ(Find<QWidget>("srbULong")->parentWidget(), Find<QWidget>("fgbUnicomeType"));
  EXPECT_EQ(Find<QWidget>("ckbUseStatusThread")->parentWidget(), Find<QWidget>("fgbThreadType"));
}

TEST_F(SettingsFormTest, FormAndControlSettings) {
  Open();
  EXPECT_EQ(form_->objectName(), "frmTavrelSet");
  EXPECT_EQ(form_->windowTitle(), QString::fromUtf8("Tavrel接口设置"));
  EXPECT_EQ(form_->size(), QSize(464, 523));
  // Equal limits are what keeps the user from resizing the window.
  EXPECT_EQ(form_->minimumSize(), form_->maximumSize());
  EXPECT_EQ(form_->font().family(), QString::fromUtf8("宋体"));
  EXPECT_EQ(form_->font().pixelSize(), 12);
  // The mask holds the minimize and the maximize bit, so either one alone would fail this.
  EXPECT_FALSE(form_->windowFlags() & Qt::WindowMinMaxButtonsHint);
  // isHidden() tells that the control itself was hidden, whereas isVisible() would also be false
  // because of a hidden parent.
  EXPECT_TRUE(Find<QWidget>("ckbUseReceiveThread")->isHidden());
  EXPECT_TRUE(Find<QLineEdit>("edtPipeNo")->isReadOnly());
  EXPECT_TRUE(Find<QLineEdit>("edtReserve")->isReadOnly());
  EXPECT_FALSE(Find<QLineEdit>("edtPipeName")->isReadOnly());
  for (const char* name : {"edtUserName", "edtPassword", "edtInDay"})
    EXPECT_EQ(Find<QLineEdit>(name)->maxLength(), 50) << name;
  EXPECT_EQ(Find<QLineEdit>("edtPassword")->echoMode(), QLineEdit::Password);
  // Even in this mode Qt lets Ctrl+click deselect the selected entry;
  // TheSelectedEntryStaysSelectedAndItsRecordUnchanged checks that the form does not allow it.
  EXPECT_EQ(Find<QListWidget>("lstPipeList")->selectionMode(), QAbstractItemView::SingleSelection);
  // Nothing is ticked before a pipe is shown.
  for (QAbstractButton* b : form_->findChildren<QAbstractButton*>())
    if (b->isCheckable()) {
      EXPECT_FALSE(b->isChecked()) << b->objectName().toStdString();
    }
}

TEST_F(SettingsFormTest, TabOrderFollowsTheLayout) {
  Open();
  const char* expected[] = {"btnAdd",
                            "btnDelete",
                            "lstPipeList",
                            "edtWebAddress",
                            "edtPipeName",
                            "edtPipeNo",
                            "edtSendThreadCnt",
                            "edtFetchMaxCnt",
                            "edtFetchPauseSecond",
                            "ckbSendToMobile",
                            "ckbSendToUnicom",
                            "ckbSendToTelecom",
                            "srbMNormal",
                            "srbMLong",
                            "srbUNormal",
                            "srbULong",
                            "srbTNormal",
                            "srbTLong",
                            "ckbUseSendThread",
                            "ckbUseReceiveThread",
                            "ckbUseStatusThread",
                            "btnOK",
                            "btnCancel",
                            "edtUserName",
                            "edtPassword",
                            "edtReserve",
                            "btnQuery",
                            "edtStatusPauseMinute",
                            "edtInDay"};
  // Walks Qt's focus chain from the first control on. The chain also holds hidden widgets, which
  // is why ckbUseReceiveThread has its place in the list although the form hides it.
  QWidget* w = Find<QWidget>(expected[0]);
  for (size_t i = 1; i < std::size(expected); ++i) {
    w = w->nextInFocusChain();
    // Steps over what is in the chain but is no stop of the layout: widgets that take no focus,
    // unnamed ones, and Qt's inner children such as the viewport of the list.
    while (w->focusPolicy() == Qt::NoFocus || w->objectName().isEmpty() ||
           w->objectName().startsWith("qt_"))
      w = w->nextInFocusChain();
    EXPECT_EQ(w->objectName().toStdString(), expected[i]) << "after " << expected[i - 1];
  }
  // Focus goes only to the active window; an X server without a window manager activates none.
  QApplication::setActiveWindow(form_.get());
  Find<QWidget>("btnCancel")->setFocus();
  // One real Tab press shows that the chain is what the keyboard follows, at a spot where the
  // order jumps from the buttons back to an edit.
  QTest::keyClick(form_.get(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), Find<QWidget>("edtUserName"));
}

TEST_F(SettingsFormTest, DigitsOnlyEditsDropOtherCharacters) {
  store_.AddPipe(1, "A");
  Open();
  for (const char* name : {"edtSendThreadCnt", "edtFetchMaxCnt", "edtFetchPauseSecond", "edtInDay",
                           "edtStatusPauseMinute"}) {
    // The letters, the blank, the minus and the point are dropped one by one as they are typed,
    // which leaves 1, 2, 3 and 4.
    TypeInto(name, "1a2 -3.x4");
    EXPECT_EQ(TextOf(name), "1234") << name;
    // The filter must let Backspace through, or a typed number could not be corrected: 1234
    // becomes 123.
    QTest::keyClick(Find<QLineEdit>(name), Qt::Key_Backspace);
    EXPECT_EQ(TextOf(name), "123") << name;
  }
  // The name takes any character, so the filter must not be attached to every edit.
  TypeInto("edtPipeName", "ab 1-");
  EXPECT_EQ(TextOf("edtPipeName"), "ab 1-");
}

TEST_F(SettingsFormTest, AddEditAndOkWriteTheFile) {
  store_.AddPipe(1, "A");
  Open();
  Click("btnAdd");
  // Number 1 is taken by pipe A, so 2 is the smallest free one.
  EXPECT_EQ(TextOf("edtPipeNo"), "2");
  EXPECT_EQ(TextOf("edtPipeName"), QString::fromUtf8("Tavrel通道2"));
  TypeInto("edtWebAddress", "http://gw.test/tavrel");
  TypeInto("edtPipeName", "Second");
  TypeInto("edtUserName", "acct2");
  TypeInto("edtPassword", "p@ss2");
  TypeInto("edtSendThreadCnt", "3");
  // Left empty on purpose: the saved value must then be the 7 that a new pipe starts with.
  TypeInto("edtInDay", "");
  // A click toggles, and a new pipe starts with this box off, so one click turns it on.
  Click("ckbUseSendThread");
  Click("ckbSendToUnicom");  // off: mobile and telecom stay
  Click("srbMLong");
  Click("srbTLong");
  // Choosing long for mobile unticks normal for mobile, while the unicom choice stays as it was:
  // the carriers have separate radio groups.
  EXPECT_FALSE(Find<QRadioButton>("srbMNormal")->isChecked());
  EXPECT_TRUE(Find<QRadioButton>("srbUNormal")->isChecked());
  Click("btnOK");
  ASSERT_EQ(form_->result(), QDialog::Accepted);

  std::string ini = store_.IniText();
  // The password may not stand in the file as plain text, yet the reloaded config below has to
  // give it back unchanged.
  EXPECT_EQ(ini.find("p@ss2"), std::string::npos) << ini;
  // The checks that follow look at the reloaded config and not at the store's own items, so a
  // value that was applied but not written would show.
  auto reread = store_.Reload();
  ASSERT_EQ(reread->Sets.Count(), 2);
  TTavrelSetItem* p = reread->Sets.Items(1);
  EXPECT_EQ(p->PipeNo.load(), 2);
  EXPECT_EQ(p->PipeName.get(), "Second");
  EXPECT_EQ(p->DownWebAddresss.get(), "http://gw.test/tavrel");
  EXPECT_EQ(p->UserName.get(), "acct2");
  EXPECT_EQ(p->Password.get(), "p@ss2");
  EXPECT_EQ(p->SendThreadCnt.load(), 3);
  EXPECT_EQ(p->InDay.load(), 7);
  EXPECT_TRUE(p->UseSendThread.load());
  EXPECT_TRUE(p->SendMobile.load());
  EXPECT_FALSE(p->SendUnicom.load());
  EXPECT_TRUE(p->SendTelecom.load());
  // 5 is 4 + 1, the long message flags of mobile and telecom; unicom stays normal and adds
  // nothing.
  EXPECT_EQ(p->UseLong.load(), 5);
  EXPECT_EQ(reread->Sets.Items(0)->PipeName.get(), "A");
}

TEST_F(SettingsFormTest, ListClicksAndArrowsShowTheChosenPipe) {
  store_.AddPipe(1, "A");
  store_.AddPipe(2, "B");
  store_.AddPipe(3, "C");
  Open();
  QListWidget* list = Find<QListWidget>("lstPipeList");
  EXPECT_EQ(list->item(1)->text(), QString::fromUtf8("Tavrel通道[2]-B"));
  TypeInto("edtPipeName", "A1");
  // Leaving an entry saves its controls into its record first; that is how "A1" is there again
  // when the arrows come back to row 0.
  ClickEntry(2);
  EXPECT_EQ(list->currentRow(), 2);
  EXPECT_EQ(TextOf("edtPipeName"), "C");
  list->setFocus();
  QTest::keyClick(list, Qt::Key_Up);
  EXPECT_EQ(TextOf("edtPipeName"), "B");
  QTest::keyClick(list, Qt::Key_Up);
  EXPECT_EQ(TextOf("edtPipeName"), "A1");
  // The list text is not refreshed by an edit: the record says A1 while the entry still reads A.
  EXPECT_EQ(list->item(0)->text(), QString::fromUtf8("Tavrel通道[1]-A"));
}

// Every edit belongs to the selected pipe: no gesture of the user leaves the list without one.
TEST_F(SettingsFormTest, TheSelectedEntryStaysSelectedAndItsRecordUnchanged) {
  store_.AddPipe(1, "A");
  store_.AddPipe(2, "B");
  struct Case {
    const char* gesture;
    std::function<void()> act;
  } cases[] = {
      {"Ctrl+click on the selected entry", [this] { ClickEntry(0, Qt::ControlModifier); }},
      {"Ctrl+Space", [this] { KeyInList(Qt::Key_Space, Qt::ControlModifier); }},
      {"click below the entries", [this] { ClickBelowEntries(); }},
      {"Ctrl+click below the entries", [this] { ClickBelowEntries(Qt::ControlModifier); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gesture);
    // A fresh form for each gesture, so the edits of the case before do not carry over.
    Open();
    TypeInto("edtPipeName", "A edited");
    // A copy by value, taken before the gesture, with the typed name put in. Comparing the whole
    // record at the end catches any field that was overwritten by emptied controls.
    TPipeSet expected = *logic_->Record(0);
    expected.PipeName = "A edited";
    c.act();
    EXPECT_EQ(SelectedRows(), std::vector<int>{0});
    // Compares pointers: the logic must still regard record 0 itself as the shown one, or later
    // edits would have no pipe to go to.
    EXPECT_EQ(logic_->Shown(), logic_->Record(0));
    EXPECT_EQ(TextOf("edtPipeName"), "A edited");
    EXPECT_EQ(TextOf("edtUserName"), "user1");
    // Back and forth with the mouse, then with the keyboard.
    ClickEntry(1);
    EXPECT_EQ(TextOf("edtPipeName"), "B");
    ClickEntry(0);
    KeyInList(Qt::Key_Down);
    EXPECT_EQ(TextOf("edtPipeName"), "B");
    KeyInList(Qt::Key_Up);
    EXPECT_EQ(SelectedRows(), std::vector<int>{0});
    EXPECT_EQ(TextOf("edtPipeName"), "A edited");
    EXPECT_EQ(TextOf("edtPassword"), "secret1");
    EXPECT_TRUE(Find<QCheckBox>("ckbUseSendThread")->isChecked());
    EXPECT_EQ(*logic_->Record(0), expected);
  }
  // The form of the last case is still open, and its edits are what gets written.
  Click("btnOK");
  ASSERT_EQ(form_->result(), QDialog::Accepted);
  auto reread = store_.Reload();
  TTavrelSetItem* a = reread->Sets.FindPipe(1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(RecordOf(*a), *logic_->Record(0));
}

TEST_F(SettingsFormTest, AnEmptyListKeepsItsEmptyControlsUntilAdd) {
  Open();
  ClickBelowEntries();
  KeyInList(Qt::Key_Space, Qt::ControlModifier);
  KeyInList(Qt::Key_Down);
  EXPECT_TRUE(SelectedRows().empty());
  EXPECT_EQ(logic_->Shown(), nullptr);
  EXPECT_EQ(TextOf("edtPipeName"), "");
  // The balance edit is the exception among the empty ones: it starts at 0.
  EXPECT_EQ(TextOf("edtReserve"), "0");
  Click("btnAdd");
  EXPECT_EQ(SelectedRows(), std::vector<int>{0});
  EXPECT_EQ(TextOf("edtPipeName"), QString::fromUtf8("Tavrel通道1"));
}

// The standard buttons in Chinese, from Qt's translation, or built in where it is missing.
TEST_F(SettingsFormTest, StandardButtonsSpeakChineseWithOrWithoutQtsTranslation) {
  // Without a password OK is refused, which brings up the box with the single Ok button. The pipe
  // itself is needed for the delete question.
  store_.AddPipe(1, "A")->Password.set("");
  TempDir no_translations;
  struct Case {
    const char* name;
    QString folder;
    bool translated;
  } cases[] = {
      {"Qt's translations", QtTranslationsFolder(), true},
      {"an empty folder", QString::fromStdString(no_translations.Path()), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(c.folder);
    // While the form is open, Qt's own texts (the edits' context menu) are Chinese too.
    EXPECT_EQ(QCoreApplication::translate("QLineEdit", "Select All") == QString::fromUtf8("全选"),
              c.translated);
    // Answered with No, so the pipe is still there for the refused OK that follows.
    EXPECT_EQ(ButtonsOfBox(QMessageBox::No, [this] { Click("btnDelete"); }),
              (Buttons{{QMessageBox::Yes, "是(&Y)"}, {QMessageBox::No, "否(&N)"}}));
    EXPECT_EQ(ButtonsOfBox(QMessageBox::Ok, [this] { Click("btnOK"); }),
              (Buttons{{QMessageBox::Ok, "确定"}}));
    // Destroying the form has to take its translation out of the application again, which the
    // English text on the next line proves.
    form_.reset();
    EXPECT_EQ(QCoreApplication::translate("QLineEdit", "Select All"), "Select All");

    // The version check's box.
    TQtTranslation translation(c.folder);
    EXPECT_EQ(translation.Loaded(), c.translated);
    // Expected in both cases: with no translation loaded the built-in text has to step in.
    EXPECT_EQ(translation.ButtonText(QMessageBox::Cancel), QString::fromUtf8("取消"));
    EXPECT_EQ(ButtonsOfBox(QMessageBox::Ok,
                           [&] {
                             RunMessageBox(nullptr, QMessageBox::Information, "提示", "text",
                                           QMessageBox::Ok, translation);
                           }),
              (Buttons{{QMessageBox::Ok, "确定"}}));
  }
}

TEST_F(SettingsFormTest, DeleteAsksAndRemovesTheSelectedPipe) {
  store_.AddPipe(1, "A");
  store_.AddPipe(2, "B");
  Open();
  SeenBox seen;
  // The first answer is No and must leave both entries in place.
  AnswerNextBox(QMessageBox::No, &seen);
  Click("btnDelete");
  ASSERT_TRUE(seen.seen);
  EXPECT_EQ(seen.text, QString::fromUtf8("确实要删除通道[A]吗？"));
  EXPECT_EQ(Find<QListWidget>("lstPipeList")->count(), 2);
  // This box's text was checked above, so nothing is collected here.
  AnswerNextBox(QMessageBox::Yes, nullptr);
  Click("btnDelete");
  EXPECT_EQ(Find<QListWidget>("lstPipeList")->count(), 1);
  // With A gone the list moves up, and the form shows B without a click.
  EXPECT_EQ(TextOf("edtPipeName"), "B");
  AnswerNextBox(QMessageBox::Yes, nullptr);
  Click("btnDelete");
  EXPECT_EQ(TextOf("edtPipeName"), "");
  for (QAbstractButton* b : form_->findChildren<QAbstractButton*>())
    if (b->isCheckable()) {
      EXPECT_FALSE(b->isChecked()) << b->objectName().toStdString();
    }
}

TEST_F(SettingsFormTest, RefusedOkShowsItsMessageAndStaysOpen) {
  store_.AddPipe(1, "A")->Password.set("");
  Open();
  SeenBox seen;
  AnswerNextBox(QMessageBox::Ok, &seen);
  Click("btnOK");
  ASSERT_TRUE(seen.seen);
  EXPECT_EQ(seen.title, QString::fromUtf8("提示"));
  // The logic builds this message with \r\n, as the logic tests expect it; in the Qt box the line
  // ends are plain \n.
  EXPECT_EQ(seen.text,
            QString::fromUtf8("以下通道的相关必填信息不能为空，请输入。\n\n通道[A]：密码"));
  // A QDialog's result is Rejected from the start, so the check below would pass alone; that the
  // form is still visible is what tells a refusal from a cancel.
  EXPECT_TRUE(form_->isVisible());
  EXPECT_EQ(form_->result(), QDialog::Rejected);
}

TEST_F(SettingsFormTest, CancelLeavesTheStoreAndFileAlone) {
  store_.AddPipe(1, "A");
  // Saved first so that there is a file to compare with after the cancel.
  store_.Config().Save();
  std::string before = store_.IniText();
  Open();
  TypeInto("edtPipeName", "changed");
  Click("btnAdd");
  Click("btnCancel");
  EXPECT_EQ(form_->result(), QDialog::Rejected);
  // The pipe added in the dialog exists as one of the logic's records, which reach the store on OK
  // and are dropped on Cancel.
  EXPECT_EQ(store_.Config().Sets.Count(), 1);
  EXPECT_EQ(store_.Config().Sets.Items(0)->PipeName.get(), "A");
  EXPECT_EQ(store_.IniText(), before);
}

TEST_F(SettingsFormTest, IconComesFromTheHostFolder) {
  QImage image(16, 16, QImage::Format_ARGB32);
  image.fill(Qt::red);
  // The icon must be in the folder before Open(), which builds the form. Writing it needs Qt's ICO
  // image plugin, hence the ASSERT.
  ASSERT_TRUE(image.save(QString::fromStdString(store_.Folder() + "/mvico.ico"), "ICO"));
  Open();
  EXPECT_FALSE(form_->windowIcon().isNull());
}

}  // namespace
}  // namespace sptavrel::testing

// Widgets cannot be created without a QApplication, so the tests bring their own main instead of
// the one from GoogleTest.
int main(int argc, char** argv) {
  // Test discovery runs this binary without the test's environment.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Picks the platform plugin while it is constructed, so the variable has to be set by now. As a
  // local of main it outlives the tests run below.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
