// smshost.ini: the host's own settings (database, log, operator, content rules, adverts).
#pragma once

#include <sptavrel/host.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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
  int32_t ArchiveWindowMs = 20;   // the span whose archive records share one commit; 0: none
  int32_t ReconcileMinutes = 10;  // how long journals keep settled segments for the archive check
  std::optional<ListenAddress> Metrics;  // where /metrics and /healthz are served
  TContentSettings Content;
};

// Missing or bad values; each problem names the file, its line where it has one, the section
// and the key. what() holds them all, joined by "; ".
class SettingsError : public std::runtime_error {
 public:
  explicit SettingsError(const std::string& problem) : SettingsError(std::vector{problem}) {}
  explicit SettingsError(std::vector<std::string> problems);
  const std::vector<std::string>& Problems() const { return problems_; }

 private:
  std::vector<std::string> problems_;
};

// Reads `path`. A relative log folder is taken from `home`; without [Log] Folder the log goes to
// $LOGS_DIRECTORY (set by systemd's LogsDirectory=) or else to `home`/log. Throws SettingsError
// with every value error of the file at once.
HostSettings ReadHostSettings(const std::string& path, const std::string& home);

}  // namespace sptavrel::host
