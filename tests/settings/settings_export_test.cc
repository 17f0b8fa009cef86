// SPTavrelSet where no dialog can be shown: it logs why and returns at once.
#include "src/settings/settings_export.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/fixtures/host_fixture.h"
#include "tests/settings/settings_fixture.h"

namespace sptavrel::testing {
namespace {

// Calls SPTavrelSet in conditions where no window can open and looks for the reason in the host's
// log. The constructor clears the display variables, so a desktop session on the test machine
// cannot change the result, and each test sets back only those it needs. The configuration comes
// from ScopedConfig and the log from the host context passed in.
class SettingsExportTest : public ::testing::Test {
 protected:
  SettingsExportTest() : scoped_(&store_.Config()) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(name);
    ctx_.Log = log_.Log();
  }
  // Must stay declared before scoped_: members are built in this order, and scoped_ takes the
  // address of this store's configuration.
  StoreFixture store_;
  ScopedConfig scoped_;
  TestLog log_;
  THostContext ctx_;
};

TEST_F(SettingsExportTest, WithoutADisplayItLogsWhyAndReturns) {
  SPTavrelSet(0, &ctx_);
  EXPECT_TRUE(log_.FileHas("Tavrel接口设置窗口无法打开"));
  EXPECT_TRUE(log_.FileHas("no display")) << ::testing::PrintToString(log_.FileMessages());
}

TEST_F(SettingsExportTest, ADisplayThatDoesNotAnswerIsNotUsed) {
  // Qt would abort the host on a display it cannot reach.
  setenv("DISPLAY", ":97", 1);
  SPTavrelSet(0, &ctx_);
  EXPECT_TRUE(log_.FileHas("the X display :97 does not answer"))
      << ::testing::PrintToString(log_.FileMessages());
}

TEST_F(SettingsExportTest, APlatformThatCannotStartIsNotUsed) {
  // DISPLAY stays set for both cases, so the second reason shows that a missing plugin is reported
  // as such, not as a dead display.
  struct {
    const char* platform;
    const char* why;
  } cases[] = {{"xcb", "the X display :97 does not answer"},
               {"nosuchplatform", "the Qt platform plugin nosuchplatform is not installed"}};
  setenv("DISPLAY", ":97", 1);
  for (auto c : cases) {
    setenv("QT_QPA_PLATFORM", c.platform, 1);
    SPTavrelSet(0, &ctx_);
    EXPECT_TRUE(log_.FileHas(c.why)) << ::testing::PrintToString(log_.FileMessages());
  }
}

TEST_F(SettingsExportTest, WithoutAConfigurationItLogsWhy) {
  // Puts null in place of the fixture's configuration, while the host and its log remain usable.
  ScopedConfig none(nullptr);
  SPTavrelSet(0, &ctx_);
  EXPECT_TRUE(log_.FileHas("the pipe configuration is not loaded"));
}

TEST_F(SettingsExportTest, WithoutAHostItStillReturns) {
  SPTavrelSet(0, nullptr);
  THostContext other;
  // One above the expected version, so the context must be turned down. Its Log is set, yet
  // nothing may be written through it.
  other.InterfaceVersion = SPTAVREL_HOST_INTERFACE_VERSION + 1;
  other.Log = log_.Log();
  SPTavrelSet(0, &other);
  EXPECT_TRUE(log_.FileMessages().empty());
}

}  // namespace
}  // namespace sptavrel::testing
