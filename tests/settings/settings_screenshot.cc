// Renders the settings form, showing a pipe, into a PNG: settings_screenshot OUT.png
// Run it on the offscreen platform (QT_QPA_PLATFORM=offscreen) or on any display.
#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <cstdio>

#include "src/settings/settings_logic.h"
#include "src/settings/tavrel_set_form.h"
#include "tests/settings/settings_fixture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  sptavrel::testing::StoreFixture store;
  sptavrel::TTavrelSetItem* main = store.AddPipe(1, "营销通道");
  main->DownWebAddresss.set("http://gw.example.cn:8080/tavrel");
  main->UserName.set("market01");
  main->SendTelecom = true;
  main->UseLong = 5;
  store.AddPipe(2, "验证码通道");
  sptavrel::TTavrelSetLogic logic(store.Config(), nullptr);
  sptavrel::TfrmTavrelSet form(&logic);
  form.findChild<QLineEdit*>("edtReserve")->setText("12850");
  form.show();
  app.processEvents();
  if (!form.grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
