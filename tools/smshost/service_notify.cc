/*
 * Passes the host's state to systemd as sd_notify assignments.
 */
#include "tools/smshost/service_notify.h"

#include <systemd/sd-daemon.h>

namespace sptavrel::host {

void NotifyReady() { sd_notify(0, "READY=1"); }

void NotifyStatus(const std::string& status) {
  std::string line = "STATUS=" + status;
  // sd_notify reads one assignment per line, so a newline would begin another one.
  for (char& c : line)
    if (c == '\n') c = ' ';
  sd_notify(0, line.c_str());
}

void NotifyStopping() { sd_notify(0, "STOPPING=1"); }

}  // namespace sptavrel::host
