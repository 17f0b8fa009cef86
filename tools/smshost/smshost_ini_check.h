// `smshost check` of smshost.ini: unknown sections and keys, values not in their form, a missing
// connection string, adverts that are never read, a log folder that cannot be written.
#pragma once

#include <string>

#include "tools/smshost/finding.h"

namespace sptavrel::host {

Findings CheckSmshostIni(const std::string& path, const std::string& home);

}  // namespace sptavrel::host
