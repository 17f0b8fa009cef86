/*
 * Loads the SQL scripts of a folder into a database, and gives a role its missing privileges.
 * Loading lists the files before it connects, so a wrong folder is reported without touching the
 * server, then runs their statements in one transaction. Granting reads the privileges again
 * afterwards and takes its result from that second look, not from the grants having run.
 */
#include "tools/smshost/db_command.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "platform/db/db.h"
#include "tools/smshost/errors.h"
#include "tools/smshost/exit_codes.h"
#include "tools/smshost/grants.h"
#include "tools/smshost/ini_layout_check.h"
#include "tools/smshost/sql_script.h"
#include "tools/smshost/transaction.h"

namespace sptavrel::host {
namespace {

std::vector<std::filesystem::path> ScriptFiles(const std::string& dir) {
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    if (entry.path().extension() == ".sql") files.push_back(entry.path());
  // A folder that cannot be opened gives an empty loop and sets ec, so this test must come before
  // the one for no files.
  if (ec)
    throw std::runtime_error("cannot read the database scripts in " + dir + ": " + ec.message());
  if (files.empty()) throw std::runtime_error("no *.sql files in " + dir);
  // Directory order is unspecified, and later scripts may build on earlier ones. The order is by
  // character: 10_b.sql runs before 2_a.sql.
  std::sort(files.begin(), files.end());
  return files;
}

// The connection string may hold a password: errors name the database, never the string.
void Connect(db::Connection& db) {
  try {
    db.Open();
  } catch (const std::exception& e) {
    // The exception's type matters: it selects the exit code for an unreachable database instead
    // of the general failure.
    throw NoDatabase(std::string("cannot connect to the database: ") + e.what());
  }
}

}  // namespace

int DbInit(const std::string& conninfo, const std::string& scripts_dir) {
  std::vector<std::filesystem::path> files = ScriptFiles(scripts_dir);
  db::Connection db(conninfo);
  Connect(db);
  size_t statements = 0;
  // One transaction spans the files, and Commit is reached only after the last statement of the
  // last file has succeeded.
  Transaction tx(db);
  for (const auto& file : files) {
    auto script = ReadWholeFile(file.string());
    if (!script) throw std::runtime_error("cannot read " + file.string());
    for (const SqlStatement& s : SplitSqlScript(*script)) {
      try {
        ExecSql(db, s.Text);
      } catch (const std::exception& e) {
        throw std::runtime_error(file.string() + ":" + std::to_string(s.LineNo) + ": " + e.what() +
                                 "; nothing was loaded");
      }
      ++statements;
    }
  }
  tx.Commit();
  // The name is asked of the server, so the connection string is not printed.
  std::printf("db init: loaded %zu files (%zu statements) from %s into database %s\n", files.size(),
              statements, scripts_dir.c_str(),
              QueryText(db, "SELECT current_database() AS v").c_str());
  return kExitOk;
}

int DbGrant(const std::string& conninfo, const std::string& role) {
  db::Connection db(conninfo);
  Connect(db);
  int granted = GrantPrivileges(db, role);
  std::vector<std::string> missing = MissingPrivileges(NeededPrivileges(db, role));
  if (!missing.empty()) {
    for (const std::string& m : missing)
      std::fprintf(stderr, "smshost: still missing: %s\n", m.c_str());
    return kExitFailed;
  }
  std::printf(
      "db grant: %d privileges granted to %s; it now has every privilege the channel needs\n",
      granted, role.c_str());
  return kExitOk;
}

}  // namespace sptavrel::host
