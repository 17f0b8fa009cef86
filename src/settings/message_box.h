// Message boxes on the host's window. The real one goes through libSPTavrelUi.so (Qt); on a
// machine without a display, or without the UI library, it logs why with LogError and returns,
// never blocking or aborting the host. Tests install their own.
#pragma once

#include <sptavrel/host.h>

#include <cstdint>
#include <string_view>

namespace sptavrel {

class MessageBox {
 public:
  virtual ~MessageBox() = default;
  // Modal box with one OK button; `information` adds the information icon.
  virtual void Show(std::string_view text, std::string_view caption, bool information,
                    TServiceLog* log) = 0;
};

// The box in use: the one set by SetMessageBox, else the real one.
MessageBox& CurrentMessageBox();
// nullptr restores the real one.
void SetMessageBox(MessageBox* box);

// The host's main window handle, made the owner of the library's windows (0: none).
void SetHostWindow(uintptr_t window);
uintptr_t HostWindow();

}  // namespace sptavrel
