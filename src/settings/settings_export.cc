/*
 * Opens the settings dialog for the host: it checks the context's version, remembers the window,
 * loads the UI library and hands it a logic object working on the loaded configuration. Exceptions
 * end here as log lines instead of reaching the caller.
 */
#include "src/settings/settings_export.h"

#include <exception>
#include <string>

#include "src/common/service_log.h"
#include "src/config/tavrel_config.h"
#include "src/settings/message_box.h"
#include "src/settings/settings_logic.h"
#include "src/settings/ui_loader.h"

namespace sptavrel {
namespace {

void LogCannotOpen(TServiceLog* log, const std::string& why) {
  if (log != nullptr) LogError(log, "Tavrel接口设置窗口无法打开：" + why);
}

}  // namespace

void SPTavrelSet(uintptr_t window, THostContext* host) {
  // A context of another layout cannot even be trusted for its log.
  if (host != nullptr && host->InterfaceVersion != SPTAVREL_HOST_INTERFACE_VERSION) return;
  TServiceLog* log = host != nullptr ? host->Log : nullptr;
  try {
    SetHostWindow(window);
    if (TavrelConfig == nullptr) return LogCannotOpen(log, "the pipe configuration is not loaded");
    std::string why;
    const UiLibrary* ui = LoadUiLibrary(why);
    if (ui == nullptr) return LogCannotOpen(log, why);
    // The logic lives in this stack frame, so the dialog must be finished with it by the time
    // ShowSettings returns.
    TTavrelSetLogic logic(*TavrelConfig, host);
    if (ui->ShowSettings(window, host, &logic) != 0)
      LogCannotOpen(log, "the dialog could not be shown");
  } catch (const std::exception& e) {
    LogCannotOpen(log, e.what());
  } catch (...) {
    LogCannotOpen(log, "unknown error");
  }
}

}  // namespace sptavrel
