// `smshost check`: both files, the database (reachable, package dates, the runtime role's grants)
// and each working pipe's gateway (reachable, sign-in and balance), one line per finding.
#pragma once

#include "tools/smshost/finding.h"
#include "tools/smshost/home.h"

namespace sptavrel::host {

// What the files say, without touching the database or the gateway (run logs these at start).
Findings CheckFiles(const Home& home);

// Prints every finding and a summary; 0 when none is an error, 1 otherwise.
int CheckCommand(const Home& home);

}  // namespace sptavrel::host
