// SPTavrelSet and the message box through the real libSPTavrelUi.so, on the offscreen platform.
// The UI library makes the QApplication itself here, as for a host without one; the test reaches
// the dialog through Qt once it runs.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "src/settings/message_box.h"
#include "src/settings/settings_export.h"
#include "tests/fixtures/host_fixture.h"
#include "tests/settings/settings_fixture.h"

namespace sptavrel::testing {
namespace {

std::function<void()> g_on_start;

// Runs `step` once the modal window of the given class is up, whether or not Qt runs yet.
void WhenModal(std::function<void(QWidget*)> step) {
  auto poll = std::make_shared<std::function<void(int)>>();
  *poll = [poll, step](int tries) {
    QWidget* w = QApplication::activeModalWidget();
    if (w == nullptr && tries > 0) {
      QTimer::singleShot(10, [poll, tries] { (*poll)(tries - 1); });
      return;
    }
    if (w != nullptr) step(w);
  };
  g_on_start = [poll] { QTimer::singleShot(10, [poll] { (*poll)(500); }); };
  if (QCoreApplication::instance()) {
    g_on_start();
  } else {
    qAddPreRoutine([] { g_on_start(); });
  }
}

class SettingsUiTest : public ::testing::Test {
 protected:
  SettingsUiTest() : scoped_(&store_.Config()) { ctx_.Log = log_.Log(); }
  StoreFixture store_;
  ScopedConfig scoped_;
  TestLog log_;
  THostContext ctx_;
};

TEST_F(SettingsUiTest, TheExportShowsTheStoreAndSavesOnOk) {
  store_.AddPipe(4, "Main");
  QString title;
  int entries = -1;
  WhenModal([&](QWidget* form) {
    title = form->windowTitle();
    entries = form->findChild<QListWidget*>("lstPipeList")->count();
    QLineEdit* name = form->findChild<QLineEdit*>("edtPipeName");
    name->selectAll();
    QTest::keyClicks(name, "Renamed");
    QTest::mouseClick(form->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
  });
  SPTavrelSet(0, &ctx_);
  EXPECT_EQ(title, QString::fromUtf8("Tavrel接口设置"));
  EXPECT_EQ(entries, 1);
  EXPECT_EQ(store_.Config().Sets.Items(0)->PipeName.get(), "Renamed");
  EXPECT_EQ(store_.Reload()->Sets.Items(0)->PipeName.get(), "Renamed");
  EXPECT_TRUE(log_.FileMessages().empty());
}

TEST_F(SettingsUiTest, TheMessageBoxShowsItsTextCaptionAndAChineseOkButton) {
  QString text, caption;
  QStringList buttons;
  WhenModal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    text = box->text();
    caption = box->windowTitle();
    for (QAbstractButton* b : box->buttons()) buttons << b->text();
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
  });
  CurrentMessageBox().Show("数据库版本过低", "提示", true, log_.Log());
  EXPECT_EQ(text, QString::fromUtf8("数据库版本过低"));
  EXPECT_EQ(caption, QString::fromUtf8("提示"));
  EXPECT_EQ(buttons, QStringList{QString::fromUtf8("确定")});
}

}  // namespace
}  // namespace sptavrel::testing
