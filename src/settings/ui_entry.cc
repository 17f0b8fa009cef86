// The C entry points of libSPTavrelUi.so (see ui_loader.h). Nothing here throws to the caller.
//
// Qt aborts the whole process when its platform cannot start (no plugin, a display that does
// not answer), so SPTavrelUiAvailable checks what it can beforehand and the application object
// is then created on the one platform found usable.
#include <sptavrel/host.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "src/settings/qt_message_box.h"
#include "src/settings/qt_translation.h"
#include "src/settings/settings_view.h"
#include "src/settings/tavrel_set_form.h"

#define SPTAVREL_UI_EXPORT extern "C" __attribute__((visibility("default")))

namespace sptavrel {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool PlatformPluginExists(const std::string& name) {
  QStringList dirs = QString::fromStdString(Env("QT_PLUGIN_PATH")).split(':', Qt::SkipEmptyParts);
  dirs << QLibraryInfo::path(QLibraryInfo::PluginsPath);
  for (const QString& dir : dirs)
    if (QFile::exists(dir + "/platforms/libq" + QString::fromStdString(name) + ".so")) return true;
  return false;
}

bool UnixSocketAnswers(const std::string& path, bool abstract) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  size_t offset = abstract ? 1 : 0;
  if (path.size() + offset >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path + offset, path.data(), path.size());
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
  close(fd);
  return ok;
}

// A local X display (":0", ":1.0", "unix:0") must answer on its socket; a remote one is taken
// on trust, since probing it could block.
bool XDisplayAnswers(const std::string& display) {
  size_t colon = display.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = display.substr(0, colon);
  if (!host.empty() && host != "unix") return true;
  std::string number = display.substr(colon + 1);
  number = number.substr(0, number.find('.'));
  if (number.empty()) return false;
  std::string path = "/tmp/.X11-unix/X" + number;
  return UnixSocketAnswers(path, true) || UnixSocketAnswers(path, false);
}

bool WaylandAnswers(const std::string& display) {
  std::string path = display[0] == '/' ? display : Env("XDG_RUNTIME_DIR") + "/" + display;
  return UnixSocketAnswers(path, false);
}

// Whether Qt can start on the platform plugin `name`; `why` says what is missing.
bool PlatformUsable(const std::string& name, std::string& why) {
  if (!PlatformPluginExists(name)) {
    why = "the Qt platform plugin " + name + " is not installed";
    return false;
  }
  if (name == "xcb") {
    std::string x = Env("DISPLAY");
    if (x.empty() || !XDisplayAnswers(x)) {
      why = x.empty() ? "DISPLAY is not set" : "the X display " + x + " does not answer";
      return false;
    }
  }
  if (name.rfind("wayland", 0) == 0) {
    std::string wayland = Env("WAYLAND_DISPLAY");
    if (wayland.empty() || !WaylandAnswers(wayland)) {
      why = "the Wayland display " + wayland + " cannot be used";
      return false;
    }
  }
  return true;
}

// The platform to start Qt on: "" to let Qt choose (an application exists, or QT_QPA_PLATFORM
// names it), or a plugin name; `why` is set when none can be used.
struct PlatformChoice {
  bool usable = false;
  std::string name;
  std::string why;
};

PlatformChoice ChooseFromQtVariable(const std::string& wanted) {
  // Qt tries the entries in order and goes on past one that fails to start.
  std::string why;
  for (const QString& entry : QString::fromStdString(wanted).split(';', Qt::SkipEmptyParts))
    if (PlatformUsable(entry.section(':', 0, 0).toStdString(), why)) return {true, "", ""};
  return {false, "", "QT_QPA_PLATFORM=" + wanted + " cannot be used: " + why};
}

PlatformChoice ChoosePlatform() {
  if (QCoreApplication* app = QCoreApplication::instance()) {
    if (qobject_cast<QApplication*>(app) == nullptr)
      return {false, "", "the host's application object cannot show windows"};
    return {true, "", ""};
  }
  std::string wanted = Env("QT_QPA_PLATFORM");
  if (!wanted.empty()) return ChooseFromQtVariable(wanted);
  std::string why;
  if (!Env("DISPLAY").empty()) {
    if (PlatformUsable("xcb", why)) return {true, "xcb", ""};
  }
  if (!Env("WAYLAND_DISPLAY").empty()) {
    std::string wayland_why;
    if (PlatformUsable("wayland", wayland_why)) return {true, "wayland", ""};
    why += (why.empty() ? "" : "; ") + wayland_why;
  }
  if (why.empty()) why = "no display (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are not set)";
  return {false, "", why};
}

// The one QApplication: the host's, or one made here on the calling thread and kept for the
// life of the process (Qt cannot be started twice, and this library is never unloaded).
QApplication* EnsureApplication(std::string& why) {
  PlatformChoice choice = ChoosePlatform();
  if (!choice.usable) {
    why = choice.why;
    return nullptr;
  }
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    if (app->thread() != QThread::currentThread()) {
      why = "called on another thread than the host's user-interface thread";
      return nullptr;
    }
    return app;
  }
  static std::vector<std::string> args;
  static std::vector<char*> argv;
  static int argc = 0;
  args = {"SPTavrel"};
  if (!choice.name.empty()) args.insert(args.end(), {"-platform", choice.name});
  argv.clear();
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  argc = static_cast<int>(args.size());
  return new QApplication(argc, argv.data());
}

QWidget* OwnerWidget(uintptr_t owner) {
  return owner != 0 ? QWidget::find(static_cast<WId>(owner)) : nullptr;
}

void CopyReason(const std::string& reason, char* why, int size) {
  if (why == nullptr || size <= 0) return;
  size_t n = std::min(reason.size(), static_cast<size_t>(size - 1));
  std::memcpy(why, reason.data(), n);
  why[n] = '\0';
}

}  // namespace
}  // namespace sptavrel

using namespace sptavrel;

SPTAVREL_UI_EXPORT int SPTavrelUiAvailable(char* why, int size) {
  try {
    PlatformChoice choice = ChoosePlatform();
    CopyReason(choice.why, why, size);
    return choice.usable ? 1 : 0;
  } catch (...) {
    CopyReason("the display check failed", why, size);
    return 0;
  }
}

SPTAVREL_UI_EXPORT int SPTavrelUiMessageBox(uintptr_t owner, const char* text, const char* caption,
                                            int info) {
  try {
    std::string why;
    if (EnsureApplication(why) == nullptr) return -1;
    TQtTranslation translation;
    RunMessageBox(OwnerWidget(owner), info ? QMessageBox::Information : QMessageBox::NoIcon,
                  QString::fromUtf8(caption ? caption : ""), QString::fromUtf8(text ? text : ""),
                  QMessageBox::Ok, translation);
    return 0;
  } catch (...) {
    return -1;
  }
}

SPTAVREL_UI_EXPORT int SPTavrelUiSettings(uintptr_t owner, THostContext* /*host*/,
                                          TSettingsController* logic) {
  try {
    std::string why;
    if (logic == nullptr || EnsureApplication(why) == nullptr) return -1;
    // The widget tree lives exactly as long as this call.
    auto form = std::make_unique<TfrmTavrelSet>(logic, OwnerWidget(owner));
    form->RunModal();
    return 0;
  } catch (...) {
    return -1;
  }
}
