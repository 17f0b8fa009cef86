// `smshost db init` and `smshost db grant ROLE`: the database set up from the shipped packages,
// and a runtime role given exactly what the channel needs.
#pragma once

#include <string>

namespace sptavrel::host {

// Loads every *.sql file of `scripts_dir`, in name order, in one transaction. Loading again
// changes nothing. Prints what it loaded; returns the exit code. Throws std::runtime_error naming
// the file and line of a statement the server refused (nothing is then loaded).
int DbInit(const std::string& conninfo, const std::string& scripts_dir);

// Grants `role` what it lacks (see grants.h) and says how many privileges that took.
int DbGrant(const std::string& conninfo, const std::string& role);

}  // namespace sptavrel::host
