// Messages to the service manager (systemd's Type=notify) through libsystemd. Without a
// manager listening (NOTIFY_SOCKET unset) each call does nothing.
#pragma once

#include <string>

namespace sptavrel::host {

void NotifyReady();                            // the workers are up
void NotifyStatus(const std::string& status);  // shown by systemctl status
void NotifyStopping();

}  // namespace sptavrel::host
