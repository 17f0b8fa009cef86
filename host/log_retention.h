// Removal of old dated log files ([Log] KeepDays of smshost.ini): the files the log has moved
// aside or begun under a dated name, "SmsService_yyyymmdd.log" and
// "SmsService_yyyymmddhhmmsszzz.log". The current file and any other file are never touched.
#pragma once

#include <string>

#include "platform/env/env.h"

namespace sptavrel::host {

// Removes from `folder` the dated files whose day is more than `keep_days` days before the local
// day of `now` (keep_days 0 keeps every file). Returns how many it removed; never throws.
int RemoveOldLogFiles(const std::string& folder, int keep_days, TimePoint now);

// "yyyymmdd" of the local day of `t`.
std::string LocalDay(TimePoint t);

}  // namespace sptavrel::host
