// The privileges a runtime role needs over what db/ creates: USAGE on the pkg_* schemas and on
// public, EXECUTE on every function and procedure of the pkg_* schemas and on the sms_* helpers
// of public, SELECT/INSERT/UPDATE/DELETE on the tsms_* tables of public, and USAGE/SELECT/UPDATE
// on their sequences. The objects are found in the database, so whatever db/ adds is covered.
// `smshost db grant` grants them; `smshost check` tests them.
#pragma once

#include <string>
#include <vector>

#include "platform/db/db.h"

namespace sptavrel::host {

struct Privilege {
  std::string Kind;    // SCHEMA, FUNCTION, PROCEDURE, TABLE, SEQUENCE
  std::string Object;  // quoted as SQL wants it ("pkg_sms_send.sendarchive(text,...)")
  std::string Name;    // USAGE, EXECUTE, SELECT, ...
  bool Granted = false;
  std::string Statement;  // the GRANT that gives it, the role quoted by the server
};

// Every privilege `role` needs, and whether it has it (directly, through PUBLIC or a membership).
// Throws db::DbError; for a role that does not exist too.
std::vector<Privilege> NeededPrivileges(db::Connection& db, const std::string& role);

// The missing privileges, as "INSERT on TABLE tsms_sent" lines.
std::vector<std::string> MissingPrivileges(const std::vector<Privilege>& needed);

// Grants what `role` lacks, in one transaction, and returns how many privileges it granted.
// Throws std::runtime_error for a role that does not exist (or PUBLIC), db::DbError otherwise.
int GrantPrivileges(db::Connection& db, const std::string& role);

}  // namespace sptavrel::host
