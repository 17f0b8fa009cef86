/*
 * Gathers the findings of the separate checks into one list, prints them and turns the number of
 * errors into the exit code. CheckCommand reads both ini files first, since they decide what else
 * can be tried: the database checks need readable host settings, and a gateway check needs a
 * working pipe from the Tavrel.ini report. Failures such as a refused sign-in or an unreachable
 * database become findings instead of ending the run, so one call can show several problems.
 */
#include "tools/smshost/check_command.h"

#include <cstdio>
#include <optional>

#include "platform/db/db.h"
#include "platform/fs/trusted_file.h"
#include "platform/text/url_mask.h"
#include "src/common/untpub.h"
#include "src/contracts/tavrel_calls.h"
#include "src/contracts/tavrel_gateway.h"
#include "src/status/uplink_package.h"
#include "src/version/version_info.h"
#include "tools/smshost/exit_codes.h"
#include "tools/smshost/grants.h"
#include "tools/smshost/host_settings.h"
#include "tools/smshost/identity_check.h"
#include "tools/smshost/replication_check.h"
#include "tools/smshost/smshost_ini_check.h"
#include "tools/smshost/tavrel_ini_check.h"
#include "tools/smshost/transaction.h"
#include "tools/smshost/trust_check.h"

namespace sptavrel::host {
namespace {

// The date comes back through an output parameter. A null becomes an empty string, which
// CheckPackages sorts below any non-empty limit and so reports as too old.
std::string PublishedDate(db::Connection& db, const std::string& package) {
  db::StoredProc proc(&db, package + ".GetPublishedDate");
  proc.CreateParameter("p_publishedDate", db::DataType::String, 50, "", db::Direction::Output);
  proc.ExecProc();
  return proc.ParamValue("p_publishedDate").value_or("");
}

// A package that cannot be read ends this check at once, while an old one only sets a flag, so
// that the finding still lists the dates of both packages.
Finding CheckPackages(db::Connection& db, const std::string& uplink_selector) {
  std::string uplink = UplinkPackage(uplink_selector);
  std::string dates;
  bool old = false;
  for (const auto& [package, lowest] :
       {std::pair<std::string, const char*>{"pkg_sms_send", kLowestSendDate},
        {uplink, kLowestUplinkDate}}) {
    std::string date;
    try {
      date = PublishedDate(db, package);
    } catch (const std::exception& e) {
      return {Severity::Error, "packages: " + package + " cannot be read: " + e.what() +
                                   "; load them with smshost db init"};
    }
    dates += (dates.empty() ? "" : ", ") + package + " " + date;
    // Compares text character by character, which orders dates only while both sides use the same
    // fixed-width form with the year first.
    if (date < lowest) {
      old = true;
      dates += std::string(" (older than ") + lowest + ")";
    }
  }
  if (old)
    return {Severity::Error, "packages: " + dates + "; load the new ones with smshost db init"};
  return {Severity::Ok,
          "packages: " + dates + ": recent enough for libSPTavrel " + kLibraryVersion};
}

Finding CheckGrants(db::Connection& db) {
  std::string role = QueryText(db, "SELECT current_user AS v");
  std::vector<Privilege> needed = NeededPrivileges(db, role);
  std::vector<std::string> missing = MissingPrivileges(needed);
  if (missing.empty())
    return {Severity::Ok, "grants: role " + role + " has the " + std::to_string(needed.size()) +
                              " privileges the channel needs"};
  std::string list;
  // Names at most five to keep the finding short: with 7 missing, five are listed and the text
  // ends in "and 2 more".
  for (size_t i = 0; i < missing.size() && i < 5; ++i) list += (i ? "; " : "") + missing[i];
  if (missing.size() > 5) list += "; and " + std::to_string(missing.size() - 5) + " more";
  return {Severity::Error, "grants: role " + role + " lacks " + list +
                               "; as the database's owner run: smshost db grant " + role};
}

// A failed connection ends the function, because the later checks use the same connection. After
// that, grants, replication and identity each have their own handler, so a failure in one does not
// keep the next from running.
void CheckDatabase(const HostSettings& settings, Findings& out) {
  db::Connection db(settings.ConnectionString);
  try {
    db.Open();
    out.push_back(
        {Severity::Ok, "database: connected to " + QueryText(db, "SELECT current_database() AS v") +
                           " as " + QueryText(db, "SELECT current_user AS v") + " (PostgreSQL " +
                           QueryText(db, "SELECT current_setting('server_version') AS v") + ")"});
  } catch (const std::exception& e) {
    out.push_back({Severity::Error, std::string("database: cannot connect: ") + e.what()});
    return;
  }
  out.push_back(CheckPackages(db, settings.UplinkSelector));
  try {
    out.push_back(CheckGrants(db));
  } catch (const std::exception& e) {
    out.push_back({Severity::Error, std::string("grants: cannot be read: ") + e.what()});
  }
  try {
    out.push_back(ReplicationFinding(ReadReplicationState(db)));
  } catch (const std::exception& e) {
    // Only a warning, so an unreadable replication state does not by itself make the command fail.
    out.push_back({Severity::Warning, std::string("replication: cannot be read: ") + e.what()});
  }
  try {
    out.push_back(CheckIdentity(db, fs::StateFolder(), TStringMgr::GetLocalIP()));
  } catch (const std::exception& e) {
    out.push_back({Severity::Error, std::string("identity: cannot be read: ") + e.what()});
  }
}

void CheckGateway(const WorkingPipe& p, Findings& out) {
  std::string name = "pipe " + std::to_string(p.PipeNo) + " [" + p.Section + "]: ";
  // An address can carry a user name and password, so findings show the masked form; the network
  // check and the sign-in still get the real one.
  const std::string shown = text::MaskUrlCredentials(p.Address);
  // '1' means the gateway answered and '3' that there is no network; any other value is reported
  // as no answer. Sign-in is tried only after '1'.
  char net = CheckNetwork(p.Address);
  if (net != '1') {
    out.push_back({Severity::Error,
                   name + "gateway " + shown + (net == '3' ? ": no network" : " does not answer")});
    return;
  }
  out.push_back({Severity::Ok, name + "gateway " + shown + " answers"});
  if (!p.PasswordOpens) return;  // said with the file's findings
  try {
    const Account account =
        MakeTavrelGateway({p.Address, p.User, p.Password}, GatewayTimeoutsFromEnvironment())
            ->SignIn();
    out.push_back({Severity::Ok, name + "signed in as " + p.User + ", account " +
                                     std::to_string(account.No) + " (" + account.Ref +
                                     "), balance " + account.Balance});
  } catch (const SignInError& e) {
    out.push_back({Severity::Error, name + "sign-in as " + p.User +
                                        (e.Refused() ? " refused: " : " failed: ") + e.what()});
  }
}

}  // namespace

Findings CheckFiles(const Home& home) {
  Findings out = CheckSmshostIni(home.SmshostIni(), home.Dir);
  Append(out, CheckTavrelIni(home.TavrelIni()).Found);
  return out;
}

// Repeats the two steps of CheckFiles instead of calling it, because the pipe list in the
// Tavrel.ini report is needed again for the gateways.
int CheckCommand(const Home& home) {
  Findings out = CheckSmshostIni(home.SmshostIni(), home.Dir);
  TavrelIniReport tavrel = CheckTavrelIni(home.TavrelIni());
  Append(out, tavrel.Found);
  // Stays empty when the settings cannot be read; the password-file and database checks are then
  // skipped, but the gateways are still tried.
  std::optional<HostSettings> settings;
  try {
    settings = ReadHostSettings(home.SmshostIni(), home.Dir);
  } catch (const std::exception&) {
    // Reported with the file's findings; nothing to connect with.
  }
  out.push_back(CheckStateFolder());
  if (settings) {
    Append(out, CheckPasswordFiles(home.SmshostIni(), settings->ConnectionString));
    CheckDatabase(*settings, out);
  }
  for (const WorkingPipe& p : tavrel.Pipes) CheckGateway(p, out);
  size_t errors = 0, warnings = 0;
  for (const Finding& f : out) {
    std::printf("%s\n", Render(f).c_str());
    // Each comparison adds 0 or 1. Two errors and one warning give kExitFailed; warnings alone
    // give kExitOk.
    errors += f.Level == Severity::Error;
    warnings += f.Level == Severity::Warning;
  }
  std::printf("check: %zu error(s), %zu warning(s) in %s\n", errors, warnings, home.Dir.c_str());
  return errors == 0 ? kExitOk : kExitFailed;
}

}  // namespace sptavrel::host
