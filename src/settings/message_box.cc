/*
 * Keeps the process's message box and host window in atomics, so that threads can set and read
 * them without a lock. While no box is installed, showing one goes through the UI library and
 * falls back to the log.
 */
#include "src/settings/message_box.h"

#include <atomic>
#include <string>

#include "src/common/service_log.h"
#include "src/settings/ui_loader.h"

namespace sptavrel {
namespace {

std::atomic<uintptr_t> host_window{0};
std::atomic<MessageBox*> installed{nullptr};

class UiMessageBox : public MessageBox {
 public:
  void Show(std::string_view text, std::string_view caption, bool information,
            TServiceLog* log) override {
    std::string why;
    const UiLibrary* ui = LoadUiLibrary(why);
    std::string t(text), c(caption);
    // A null library skips the call, so why keeps the loader's reason; a nonzero result counts as
    // a failure.
    if (ui == nullptr || ui->ShowMessageBox(HostWindow(), t.c_str(), c.c_str(), information) != 0) {
      if (ui != nullptr) why = "the message box could not be shown";
      if (log != nullptr) LogError(log, "cannot show the message box (" + why + "): " + t);
    }
  }
};

}  // namespace

MessageBox& CurrentMessageBox() {
  static UiMessageBox real;
  MessageBox* box = installed.load();
  return box ? *box : real;
}

void SetMessageBox(MessageBox* box) { installed.store(box); }
void SetHostWindow(uintptr_t window) { host_window.store(window); }
uintptr_t HostWindow() { return host_window.load(); }

}  // namespace sptavrel
