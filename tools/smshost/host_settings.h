// smshost.ini: the host's own settings (database, log, operator, content rules, adverts).
#pragma once

#include <sptavrel/host.h>

#include <stdexcept>
#include <string>

#include "host/host_log.h"

namespace sptavrel::host {

struct HostSettings {
  std::string ConnectionString;
  LogOptions Log;
  std::string LoginName;
  std::string UplinkSelector;
  bool InDoubtResend = false;
  TContentSettings Content;
};

// A missing or bad value; the message names the file, the section and the key.
class SettingsError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads `path`; a relative log folder is taken from `home`. Throws SettingsError.
HostSettings ReadHostSettings(const std::string& path, const std::string& home);

}  // namespace sptavrel::host
