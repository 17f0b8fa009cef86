// smshost: the SMS service host that loads libSPTavrel.so and drives its workers.
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "src/common/log_text.h"
#include "tools/smshost/host_session.h"
#include "tools/smshost/host_settings.h"
#include "tools/smshost/plugin.h"
#include "tools/smshost/queue_queries.h"
#include "tools/smshost/run_command.h"

namespace {

using namespace sptavrel::host;

// sysexits-style codes for what goes wrong before any work starts.
constexpr int kExitUsage = 64;
constexpr int kExitNoDatabase = 69;
constexpr int kExitConfig = 78;

const char kUsage[] =
    "usage: smshost [--home DIR] [--plugin PATH] COMMAND\n"
    "  run [--until-drained] [--timeout S]\n"
    "  pipes | version | settings | stats\n"
    "  enqueue --pipe N --mobile M --text T [--advert]\n";

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string ExecutableFolder() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

struct Args {
  std::string home, plugin, command;
  std::vector<std::string> rest;
};

Args ParseArgs(int argc, char** argv) {
  Args a;
  int i = 1;
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if ((arg == "--home" || arg == "--plugin") && i + 1 < argc) {
      (arg == "--home" ? a.home : a.plugin) = argv[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      throw UsageError("unknown option " + arg);
    } else {
      break;
    }
  }
  if (i >= argc) throw UsageError("no command");
  a.command = argv[i++];
  for (; i < argc; ++i) a.rest.emplace_back(argv[i]);
  std::string exe = ExecutableFolder();
  if (a.home.empty()) a.home = exe;
  if (a.plugin.empty()) a.plugin = exe + "/../lib/libSPTavrel.so";
  return a;
}

// Value of `--name VALUE` among the command's own arguments.
std::optional<std::string> Option(const std::vector<std::string>& rest, const std::string& name) {
  for (size_t i = 0; i + 1 < rest.size(); ++i)
    if (rest[i] == name) return rest[i + 1];
  return std::nullopt;
}

bool Flag(const std::vector<std::string>& rest, const std::string& name) {
  for (const auto& r : rest)
    if (r == name) return true;
  return false;
}

int32_t IntOption(const std::vector<std::string>& rest, const std::string& name, int32_t def) {
  auto v = Option(rest, name);
  if (!v) return def;
  auto n = sptavrel::text::ParseInt32(*v);
  if (!n || *n < 0) throw UsageError(name + " takes a whole number, not \"" + *v + "\"");
  return *n;
}

void OpenDatabaseOrExplain(HostSession& session) {
  try {
    session.OpenDatabase();
  } catch (const std::exception& e) {
    // The connection string may hold a password: name the file, not the string.
    throw std::runtime_error(std::string("cannot connect to the database of smshost.ini: ") +
                             e.what());
  }
}

// The lines a one-shot command logged, for the operator at the terminal.
void ShowQueuedLines(HostSession& session) {
  for (auto& e : DrainDisplayQueue(session.Log()))
    std::fprintf(stderr, "%s\n", sptavrel::SafeLogText(e->Text).c_str());
}

int Enqueue(HostSession& session, const std::vector<std::string>& rest) {
  QueuedMessage m;
  auto pipe = Option(rest, "--pipe");
  auto mobile = Option(rest, "--mobile");
  auto text = Option(rest, "--text");
  if (!pipe || !mobile || !text) throw UsageError("enqueue needs --pipe, --mobile and --text");
  auto n = sptavrel::text::ParseInt32(*pipe);
  if (!n) throw UsageError("--pipe takes a whole number, not \"" + *pipe + "\"");
  m.PipeNo = *n;
  m.Mobile = *mobile;
  m.Text = *text;
  m.Advert = Flag(rest, "--advert");
  OpenDatabaseOrExplain(session);
  std::printf("%lld\n",
              static_cast<long long>(EnqueueMessage(session.Db(), session.Settings().Content, m)));
  return 0;
}

int Stats(HostSession& session) {
  OpenDatabaseOrExplain(session);
  QueueStats s = ReadStats(session.Db());
  std::printf(
      "queued %lld\nsent %lld\nwaiting %lld\ndelivered %lld\nfailed %lld\n"
      "  undelivered %lld\n  rejected %lld\n",
      static_cast<long long>(s.Queued), static_cast<long long>(s.Sent),
      static_cast<long long>(s.Waiting), static_cast<long long>(s.Delivered),
      static_cast<long long>(s.Undelivered + s.Rejected), static_cast<long long>(s.Undelivered),
      static_cast<long long>(s.Rejected));
  return 0;
}

int Dispatch(const Args& a) {
  HostSettings settings = ReadHostSettings(a.home + "/smshost.ini", a.home);
  HostSession session(settings);
  if (a.command == "enqueue") return Enqueue(session, a.rest);
  if (a.command == "stats") return Stats(session);

  bool needs_db = a.command == "run" || a.command == "version";
  if (needs_db) OpenDatabaseOrExplain(session);
  // The plug-in reads Tavrel.ini from SPTAVREL_HOME when it is loaded.
  setenv("SPTAVREL_HOME", a.home.c_str(), 1);
  Plugin plugin(a.plugin);
  if (a.command == "pipes") {
    std::printf("%s\n", plugin.PipeText().c_str());
    return 0;
  }
  if (a.command == "version") {
    int ok = plugin.CheckTavrelVersion(0, session.Context());
    ShowQueuedLines(session);
    std::printf("%d\n", ok);
    return ok ? 0 : 1;
  }
  if (a.command == "settings") {
    plugin.SPTavrelSet(0, session.Context());
    ShowQueuedLines(session);
    return 0;
  }
  if (a.command == "run") {
    RunOptions o;
    o.UntilDrained = Flag(a.rest, "--until-drained");
    o.TimeoutSeconds = IntOption(a.rest, "--timeout", 0);
    o.TavrelIni = a.home + "/Tavrel.ini";
    return RunCommand(plugin, session, o);
  }
  throw UsageError("unknown command " + a.command);
}

// One line on the terminal: a database's own message may span lines, and messages quote what
// came from files and servers.
void ShowError(const std::exception& e) {
  std::fprintf(stderr, "smshost: %s\n", sptavrel::SafeLogText(e.what()).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // Blocked before the plug-in starts any thread, so every thread inherits the mask and only
  // the run loop takes the signals (sigtimedwait), between its polls.
  sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  try {
    return Dispatch(ParseArgs(argc, argv));
  } catch (const UsageError& e) {
    ShowError(e);
    std::fputs(kUsage, stderr);
    return kExitUsage;
  } catch (const SettingsError& e) {
    ShowError(e);
    return kExitConfig;
  } catch (const std::exception& e) {
    ShowError(e);
    return std::strstr(e.what(), "cannot connect to the database") ? kExitNoDatabase : 1;
  }
}
