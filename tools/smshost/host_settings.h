// smshost.ini: the host's own settings (database, log, operator, content rules, adverts).
#pragma once

#include <sptavrel/host.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "host/host_log.h"
#include "tools/smshost/ini_forms.h"

namespace sptavrel::host {

struct HostSettings {
  std::string ConnectionString;
  LogOptions Log;
  int32_t KeepDays = 0;  // dated log files older than this many days are removed; 0 keeps all
  std::string LoginName;
  std::string UplinkSelector;
  bool InDoubtResend = false;
  int32_t LowBalance = 0;  // a gateway balance under it is logged once per pipe and hour; 0: off
  int32_t ArchiveWindowMs = 20;          // the span whose archive records share one commit; 0: none
  std::optional<ListenAddress> Metrics;  // where /metrics and /healthz are served
  TContentSettings Content;
};

// A missing or bad value; the message names the file, the section and the key.
class SettingsError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads `path`. A relative log folder is taken from `home`; without [Log] Folder the log goes to
// $LOGS_DIRECTORY (set by systemd's LogsDirectory=) or else to `home`/log. Throws SettingsError.
HostSettings ReadHostSettings(const std::string& path, const std::string& home);

}  // namespace sptavrel::host
