// smshost: the SMS service host that loads libSPTavrel.so and drives its workers.
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "host/host_log.h"
#include "src/common/log_text.h"
#include "tools/smshost/check_command.h"
#include "tools/smshost/command_line.h"
#include "tools/smshost/console.h"
#include "tools/smshost/db_command.h"
#include "tools/smshost/exit_codes.h"
#include "tools/smshost/home.h"
#include "tools/smshost/host_session.h"
#include "tools/smshost/host_settings.h"
#include "tools/smshost/ini_layout_check.h"
#include "tools/smshost/password_command.h"
#include "tools/smshost/pipe_plan.h"
#include "tools/smshost/plugin.h"
#include "tools/smshost/run_command.h"
#include "tools/smshost/service_user.h"
#include "tools/smshost/stats_command.h"

namespace {

using namespace sptavrel::host;

// The lines a one-shot command logged, for the operator at the terminal.
void ShowQueuedLines(HostSession& session) {
  for (auto& e : DrainDisplayQueue(session.Log()))
    std::fprintf(stderr, "%s\n", sptavrel::SafeLogText(e->Text).c_str());
}

// The program's own help, also while a command is selected (app.help() would show the command's).
std::string ProgramHelp(const CLI::App& app) {
  return app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
}

int Help(CLI::App& app, const std::vector<std::string>& topic) {
  const CLI::App* about = &app;
  std::string parents;
  try {
    for (const std::string& name : topic) {
      parents += (parents.empty() ? "" : " ") + about->get_name();
      about = about->get_subcommand(name);
    }
  } catch (const CLI::OptionNotFound&) {
    std::fprintf(stderr, "smshost: no command \"%s\"\n\n%s", topic.back().c_str(),
                 ProgramHelp(app).c_str());
    return kExitUsage;
  }
  std::fputs((about == &app ? ProgramHelp(app) : about->help(parents)).c_str(), stdout);
  return kExitOk;
}

int Db(const Home& home, const CommandLine& line, const std::string& command) {
  std::string conninfo = line.Connection;
  if (conninfo.empty()) conninfo = ReadHostSettings(home.SmshostIni(), home.Dir).ConnectionString;
  if (command == "db init") {
    std::string scripts = DatabaseScriptsFolder();
    return DbInit(conninfo, scripts);
  }
  return DbGrant(conninfo, line.Role);
}

// Commands that load the plug-in: it reads Tavrel.ini from SPTAVREL_HOME when it is loaded.
int WithPlugin(HostSession& session, const Home& home, const CommandLine& line,
               const std::string& command) {
  bool run = command == "run";
  if (run) {
    // Blocked before the plug-in starts any thread, so every thread inherits the mask and only
    // the run loop takes the signals (sigtimedwait), between its polls. A reader that goes away
    // (a closed pipe) must not kill the host in the middle of a batch.
    sigset_t set = RunSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
  }
  if (run || command == "version") session.OpenDatabase();
  Plugin plugin(home.Plugin);
  if (command == "pipes") {
    std::printf("%s\n", plugin.PipeText().c_str());
    return kExitOk;
  }
  if (command == "version") {
    int ok = plugin.CheckTavrelVersion(0, session.Context());
    ShowQueuedLines(session);
    std::printf("%d\n", ok);
    return ok ? kExitOk : kExitFailed;
  }
  if (command == "settings") {
    plugin.SPTavrelSet(0, session.Context());
    ShowQueuedLines(session);
    return kExitOk;
  }
  return RunCommand(plugin, session, home, line.Run);
}

// The commands that reach the database as the service's role or write the service's log and
// state. `password` and `settings` write Tavrel.ini and stay root (its owner is kept); `db` runs
// as the database's owner.
bool RunsAsService(const std::string& command) {
  for (const char* c : {"run", "check", "enqueue", "stats", "version", "pipes"})
    if (command == c) return true;
  return false;
}

// As root on the service's home, a command takes the service's identity; an installed program
// on its own home keeps its state where the unit does.
void TakeServiceIdentity(const Home& home, const std::string& command) {
  if (geteuid() == 0 && RunsAsService(command))
    if (std::optional<ServiceUser> user = ServiceUserOf(home.Dir)) BecomeServiceUser(*user);
  if (home.Installed && home.Dir == kInstalledHome)
    setenv("SPTAVREL_STATE_DIR", "/var/lib/sptavrel/state", /*overwrite=*/0);
}

int Dispatch(CLI::App& app, CommandLine& line) {
  std::string command = line.Command(app);
  if (command == "help") return Help(app, line.HelpTopic);
  Home home = MakeHome(line.Home, line.Plugin);
  // The plug-in reads Tavrel.ini from there, and every command finds the service user by the
  // home's state folder (platform/fs/trusted_file.h).
  setenv("SPTAVREL_HOME", home.Dir.c_str(), 1);
  // Read as the operator who named it, before root becomes the service's user.
  if (command == "enqueue" && !line.Enqueue.Csv.empty() && line.Enqueue.Csv != "-")
    line.Enqueue.CsvBytes = ReadWholeFile(line.Enqueue.Csv);
  TakeServiceIdentity(home, command);
  if (command == "check") return CheckCommand(home);
  if (command == "password") return PasswordCommand(home.TavrelIni(), line.PasswordPipe);
  if (command.rfind("db ", 0) == 0) return Db(home, line, command);
  HostSession session(ReadHostSettings(home.SmshostIni(), home.Dir));
  try {
    if (command == "enqueue")
      return EnqueueCommand(session, ReadPlan(home.TavrelIni()), line.Enqueue);
    if (command == "stats")
      return StatsCommand(session, ReadPlan(home.TavrelIni()), line.StatsJson);
    return WithPlugin(session, home, line, command);
  } catch (const NoDatabase& e) {
    // The service's log keeps it too: an operator reading SmsService.log after a failed start
    // must not find nothing.
    HostLogInfo(session.Log(), std::string("smshost ") + command + ": " + e.what());
    throw;
  }
}

// One line, made safe: a database's own message may span lines, and messages quote what came
// from files and servers. Under the journal it carries its priority like every other line.
void Fail(const std::string& what) {
  bool journal = DetectOutputMode(stderr) == OutputMode::Journal;
  std::fprintf(stderr, "%ssmshost: %s\n", journal ? "<3>" : "",
               sptavrel::SafeLogText(what).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // glibc gives every thread that allocates an arena of its own, up to eight per core, and each
  // keeps its peak: with a dozen worker threads that was two thirds of the host's memory. Two
  // arenas cost the workers no measurable time (they spend it waiting on the gateway and the
  // database).
  mallopt(M_ARENA_MAX, 2);
  CLI::App app;
  CommandLine line;
  DefineCommandLine(app, line);
  try {
    app.parse(argc, argv);
    CheckCommandLine(app, line);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // The usage of the command that was being read (app.help() shows the selected command's).
    std::string what = e.what();
    if (app.get_subcommands().empty() && !app.remaining().empty())
      what = "unknown command \"" + app.remaining().front() + "\"";
    what += DidYouMean(app);
    std::fprintf(stderr, "smshost: %s\n\n%s", what.c_str(), app.help().c_str());
    return kExitUsage;
  }
  try {
    return Dispatch(app, line);
  } catch (const SettingsError& e) {
    for (const std::string& problem : e.Problems()) Fail(problem);
    return kExitConfig;
  } catch (const NoDatabase& e) {
    Fail(e.what());
    return kExitNoDatabase;
  } catch (const std::exception& e) {
    Fail(e.what());
    return kExitFailed;
  }
}
