/*
 * Composes the start-up lines as plain strings and leaves the logging to the caller. BannerLines
 * puts the program and its files first, then one line per planned pipe, then the worker totals,
 * looking up the process id, key file and client address at the time of the call.
 */
#include "tools/smshost/banner.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/fs/trusted_file.h"
#include "platform/protect/machine_key.h"
#include "platform/text/url_mask.h"
#include "src/common/untpub.h"
#include "src/version/version_info.h"

namespace sptavrel::host {
namespace {

// An unset variable and one set to nothing both come back as an empty string.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// A pipe 44 without a name, send workers or address, but with the status worker, gives "pipe 44:
// no send worker, the status worker; gateway (none)".
std::string PipeLine(const PlannedPipe& p) {
  std::string line =
      "pipe " + std::to_string(p.PipeNo) + (p.Name.empty() ? "" : " " + p.Name) + ": ";
  if (p.SendWorkers > 0)
    line += std::to_string(p.SendWorkers) + " send worker(s) to " + CarrierNames(p.Carriers);
  else
    line += "no send worker";
  if (p.Status) line += ", the status worker";
  return line + "; gateway " + (p.Address.empty() ? "(none)" : text::MaskUrlCredentials(p.Address));
}

}  // namespace

std::string ProgramVersion() { return std::string("smshost ") + SPTAVREL_VERSION; }

std::vector<std::string> BannerLines(const Home& home, const HostSettings& settings,
                                     const PipePlan& plan) {
  // Empty when there is no key file yet; the line then shows the preferred path, marked as not
  // made.
  std::string key = protect::MachineKeyFile();
  std::string ip = TStringMgr::GetLocalIP();
  std::vector<std::string> lines = {
      "smshost: " + ProgramVersion() + " with libSPTavrel " + kLibraryVersion + ", pid " +
          std::to_string(getpid()),
      "smshost: home " + home.Dir + " (smshost.ini, Tavrel.ini), plug-in " + home.Plugin,
      "smshost: log " + settings.Log.Folder + ", state " + fs::StateFolder() + ", key " +
          (key.empty() ? protect::PreferredMachineKeyFile() + " (not made yet)" : key),
  };
  for (const PlannedPipe& p : plan.Pipes) lines.push_back("smshost: " + PipeLine(p));
  lines.push_back("smshost: " + std::to_string(plan.Workers()) + " send worker(s)" +
                  (plan.Status ? " and the status worker" : ", no status worker") +
                  "; client address " + (ip.empty() ? "unknown" : ip) +
                  (Env("SPTAVREL_CLIENT_IP").empty() ? "" : " (SPTAVREL_CLIENT_IP)"));
  return lines;
}

}  // namespace sptavrel::host
