// libSPTavrelUi.so (Qt) is loaded on first use only, so a headless host never loads Qt.
// Its C entry points:
//   int SPTavrelUiAvailable(char* why, int size)   1 when a display can be used, else 0 + reason
//   int SPTavrelUiMessageBox(uintptr_t owner, const char* text, const char* caption, int info)
//   int SPTavrelUiSettings(uintptr_t owner, THostContext* host, TSettingsController* logic)
//       runs the dialog modally; the form routes its events to `logic`, which stays in the
//       plug-in beside its TavrelConfig (see settings_view.h)
// Each returns 0 on success or -1 when it failed (a reason is logged by the caller).
#pragma once

#include <sptavrel/host.h>

#include <cstdint>
#include <string>

#include "src/settings/settings_view.h"

namespace sptavrel {

struct UiLibrary {
  int (*Available)(char* why, int size) = nullptr;
  int (*ShowMessageBox)(uintptr_t owner, const char* text, const char* caption, int info) = nullptr;
  int (*ShowSettings)(uintptr_t owner, THostContext* host, TSettingsController* logic) = nullptr;
};

// The loaded UI library, or nullptr with the reason in `why` (no library, no display).
const UiLibrary* LoadUiLibrary(std::string& why);

}  // namespace sptavrel
