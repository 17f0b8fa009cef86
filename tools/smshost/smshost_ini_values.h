// The values of smshost.ini against their forms, from the one schema: what every command refuses
// at its start and what `smshost check` reports, each with the line it stands on.
#pragma once

#include "platform/profile/ini_document.h"
#include "tools/smshost/finding.h"

namespace sptavrel::host {

// Every value of the keys smshost reads (the first of repeated sections and keys) that is not in
// its form or past its bound, and a missing ConnectionString: errors, except an UplinkSelector
// that is neither 0 nor 1 (read as 0: a warning). "smshost.ini:LINE: [Section] Key: problem".
Findings SmshostIniValueFindings(const IniDocument& doc);

}  // namespace sptavrel::host
