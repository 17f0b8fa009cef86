// Where smshost finds its files: the home folder (smshost.ini, Tavrel.ini), the plug-in and the
// database scripts, looked up beside the executable so that the build tree and an installed tree
// work alike.
#pragma once

#include <string>

namespace sptavrel::host {

// The home of an installed smshost when neither --home nor SMSHOST_HOME names one.
inline constexpr const char kInstalledHome[] = "/etc/sptavrel";

struct Home {
  std::string Dir;         // holds smshost.ini and Tavrel.ini
  std::string Plugin;      // libSPTavrel.so
  bool Installed = false;  // the program runs from an installed tree (lib/sptavrel beside it)
  std::string SmshostIni() const { return Dir + "/smshost.ini"; }
  std::string TavrelIni() const { return Dir + "/Tavrel.ini"; }
};

// The folder of the running program ("." when it cannot be read).
std::string ExecutableFolder();
// `dir` and `plugin` as given on the command line; empty ones take the defaults. The home:
// $SMSHOST_HOME, else /etc/sptavrel for an installed program, else (the build tree) the
// executable's folder. The plug-in: ../lib/libSPTavrel.so (build tree) or
// ../lib/sptavrel/libSPTavrel.so (installed) beside the executable, whichever exists.
Home MakeHome(const std::string& dir, const std::string& plugin);
// The database scripts: ../share/sptavrel/db beside the executable (the build tree links it to
// the sources' db/).
std::string DatabaseScriptsFolder();

}  // namespace sptavrel::host
