/*
 * Reports on the ownership and permission bits of the files the host relies on: its state folder,
 * its own ini file and the password file of libpq. Both checks return findings and change no mode
 * themselves; a refusal thrown as TrustError while the folder is opened becomes an error finding.
 */
#include "tools/smshost/trust_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/db/db.h"
#include "platform/fs/trusted_file.h"

namespace sptavrel::host {
namespace {

std::string OwnerAndMode(const struct stat& st) {
  return fs::UserText(st.st_uid) + ", mode " + fs::ModeText(st.st_mode);
}

// The password file libpq would read for this conninfo.
std::string PasswordFile(const std::string& conninfo) {
  // The first non-empty source wins: passfile in the conninfo, then PGPASSFILE, then .pgpass under
  // HOME. An empty result makes the caller skip the check.
  if (auto own = db::ConninfoValue(conninfo, "passfile"); own && !own->empty()) return *own;
  const char* env = std::getenv("PGPASSFILE");
  if (env != nullptr && *env != '\0') return env;
  const char* home = std::getenv("HOME");
  return home != nullptr && *home != '\0' ? std::string(home) + "/.pgpass" : "";
}

}  // namespace

Finding CheckStateFolder() {
  const std::string path = fs::StateFolder();
  try {
    fs::Fd folder = fs::OpenFolder(path, {.NoLink = true, .WithRoot = false}, "the state folder");
    if (!folder) return {Severity::Ok, "state: " + path + " does not exist yet; run makes it"};
    struct stat st {};
    ::fstat(folder.Get(), &st);
    // Any bit for group or others counts: 0750 & 077 leaves 050 and warns, 0700 leaves 0. A folder
    // of another owner gets no such warning and goes on to the stricter open below.
    if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid())
      return {Severity::Warning, "state: the state folder " + path + " (" + OwnerAndMode(st) +
                                     ") is open to group or others; run narrows it to 0700"};
    fs::OpenStateFolder(path, false);  // the refusal run would give
    return {Severity::Ok, "state: the state folder " + path + " (" + OwnerAndMode(st) + ")"};
  } catch (const fs::TrustError& e) {
    return {Severity::Error, std::string("state: ") + e.what() + "; run refuses it"};
  }
}

Findings CheckPasswordFiles(const std::string& smshost_ini, const std::string& conninfo) {
  Findings out;
  struct stat st {};
  auto password = db::ConninfoValue(conninfo, "password");
  // Only the read bit for others matters here, so 0640 passes and 0644 warns. Without a password
  // in the conninfo the file's mode is not looked at.
  if (password && !password->empty() && ::stat(smshost_ini.c_str(), &st) == 0 &&
      (st.st_mode & 004) != 0)
    out.push_back({Severity::Warning,
                   smshost_ini + ": ConnectionString holds a password and the file (" +
                       OwnerAndMode(st) + ") is readable by others; chmod o-r " + smshost_ini});
  const std::string passfile = PasswordFile(conninfo);
  // Here group read counts too, so 0640 warns. A file that does not exist fails stat and gives no
  // finding.
  if (!passfile.empty() && ::stat(passfile.c_str(), &st) == 0 && (st.st_mode & 044) != 0)
    out.push_back({Severity::Warning,
                   "the database password file " + passfile + " (" + OwnerAndMode(st) +
                       ") is readable by group or others, so libpq ignores it; chmod 600 " +
                       passfile});
  return out;
}

}  // namespace sptavrel::host
