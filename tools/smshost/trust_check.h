// What `smshost check` says about the files the host trusts: the state folder, judged as `run`
// judges it at its start (platform/fs/trusted_file.h), and the files that hold a database
// password, which nobody but the service (and its group, for smshost.ini) should read.
#pragma once

#include <string>

#include "tools/smshost/finding.h"

namespace sptavrel::host {

// The state folder ($SPTAVREL_STATE_DIR, else the home's state): an error with the reason when
// `run` would refuse it, a warning when `run` narrows it to 0700, ok otherwise (also when it is
// yet to be made).
Finding CheckStateFolder();

// Warnings for a password that others may read: `smshost_ini` when `conninfo` (its
// ConnectionString) holds one and the file is readable by others; the password file libpq reads
// (the conninfo's passfile, else $PGPASSFILE, else ~/.pgpass) when group or others may read it,
// which also makes libpq ignore it.
Findings CheckPasswordFiles(const std::string& smshost_ini, const std::string& conninfo);

}  // namespace sptavrel::host
