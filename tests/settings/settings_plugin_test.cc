// SPTavrelSet as the host meets it: the built libSPTavrel.so, loaded with dlopen, which loads
// libSPTavrelUi.so in its turn.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/fixtures/log_fixture.h"

namespace sptavrel::testing {
namespace {

// Gives the plug-in a temporary home folder holding one pipe, loads the built library, calls its
// export and judges the outcome from the log and from Tavrel.ini. The environment and the file
// have to be in place before CallExport, since loading already uses them. One test leaves the
// display variables unset; the other owns a QApplication and works the dialog from a timer.
std::string PluginPath() {
  auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  // Found from the executable, not the working directory: /b/tests/x gives /b/tests/../lib,
  // normalised to /b/lib.
  return (folder / ".." / "lib" / "libSPTavrel.so").lexically_normal().string();
}

class SettingsPluginTest : public ::testing::Test {
 protected:
  SettingsPluginTest() {
    // Cleared for each test, so neither the desktop it runs on nor an earlier test's
    // QT_QPA_PLATFORM decides the outcome.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(name);
    setenv("SPTAVREL_HOME", home_.Path().c_str(), 1);
    setenv("SPTAVREL_KEYFILE", (home_.Path() + "/machine.key").c_str(), 1);
    WriteFile(home_.Path() + "/Tavrel.ini",
              "[PipeSet1]\nPipeNo=3\nPipeName=Main\nUserName=u\nPassword=p\n");
    ctx_.Log = log_.Log();
  }
  ~SettingsPluginTest() override {
    if (handle_ != nullptr) dlclose(handle_);
  }
  // Loads the plug-in (it reads Tavrel.ini now) and calls its export.
  void CallExport() {
    // RTLD_LAZY: parts of the library that are not built yet stay unresolved until called.
    handle_ = dlopen(PluginPath().c_str(), RTLD_LAZY | RTLD_LOCAL);
    // ASSERT returns from this helper alone; the calling test carries on after a failed load.
    ASSERT_NE(handle_, nullptr) << dlerror();
    auto set = reinterpret_cast<void (*)(uintptr_t, THostContext*)>(dlsym(handle_, "SPTavrelSet"));
    ASSERT_NE(set, nullptr);
    set(0, &ctx_);
  }
  std::string Ini() const { return ReadFile(home_.Path() + "/Tavrel.ini"); }

  TempDir home_;
  TestLog log_;
  THostContext ctx_;
  void* handle_ = nullptr;
};

TEST_F(SettingsPluginTest, WithoutADisplayTheExportLogsWhyAndReturns) {
  CallExport();
  EXPECT_TRUE(log_.FileHas("Tavrel接口设置窗口无法打开"));
  EXPECT_TRUE(log_.FileHas("no display"));
  EXPECT_NE(Ini().find("PipeName=Main"), std::string::npos);
}

TEST_F(SettingsPluginTest, OnTheHostsApplicationTheDialogEditsTheFile) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int argc = 1;
  char name[] = "smshost";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  bool shown = false;
  // Queued before the call because the export blocks while its dialog is open; the timer fires
  // inside that wait.
  QTimer::singleShot(50, [&] {
    QWidget* form = QApplication::activeModalWidget();
    if (form == nullptr || form->objectName() != "frmTavrelSet") return;
    shown = true;
    QLineEdit* edit = form->findChild<QLineEdit*>("edtPipeName");
    edit->selectAll();
    QTest::keyClicks(edit, "Edited");
    QTest::mouseClick(form->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
  });
  CallExport();
  ASSERT_TRUE(shown);
  std::string ini = Ini();
  EXPECT_NE(ini.find("PipeName=Edited"), std::string::npos) << ini;
  EXPECT_NE(ini.find("PipeNo=3"), std::string::npos);
  // The newline belongs to the search: a protected value that merely begins with p must not match.
  EXPECT_EQ(ini.find("Password=p\n"), std::string::npos);  // now protected
  EXPECT_TRUE(log_.FileMessages().empty());
}

}  // namespace
}  // namespace sptavrel::testing
