/*
 * Builds the CLI11 command tree and interprets what was parsed with it. DefineCommandLine binds
 * the options to fields of the caller's CommandLine, so that object must outlive the parse. After
 * a successful parse, CheckCommandLine applies the rule the parser lets through and Command names
 * the choice; after a refused one, DidYouMean searches the leftover arguments for a near miss.
 * Throughout, get_subcommands() gives the commands the user selected, while get_subcommands({})
 * gives those defined.
 */
#include "tools/smshost/command_line.h"

#include "src/version/version_info.h"
#include "tools/smshost/banner.h"
#include "tools/smshost/ini_schema.h"

namespace sptavrel::host {
namespace {

// A validator whose name does not show in the help beside the option's own type name.
CLI::Validator Unnamed(CLI::Validator v) {
  // Only the help text changes; the check itself still runs. The validator is taken by value
  // because CLI11's own, such as CLI::NonNegativeNumber, are shared constants.
  v.description("");
  return v;
}

void DefineRun(CLI::App& app, CommandLine& line) {
  CLI::App* run = app.add_subcommand(
      "run",
      "Start the send and status workers, show the log, stop them in order on SIGINT or "
      "SIGTERM; SIGHUP opens the log files again");
  run->add_flag("--until-drained", line.Run.UntilDrained,
                "Stop once no queued message is left that a pipe can take and no segment waits "
                "for its status");
  run->add_option("--timeout", line.Run.TimeoutSeconds, "Stop after S seconds (exit code 3)")
      ->type_name("S")
      ->check(Unnamed(CLI::NonNegativeNumber));
}

// The option rules leave two forms: --mobile with --text and perhaps --advert, or --csv alone.
// Giving neither form passes the parser, because needs() and excludes() act only on options that
// are present; CheckCommandLine catches that case.
void DefineEnqueue(CLI::App& app, CommandLine& line) {
  CLI::App* enqueue = app.add_subcommand(
      "enqueue", "Queue one message, or every row of a CSV file in one transaction");
  enqueue->add_option("--pipe", line.Enqueue.PipeNo, "The pipe's PipeNo")
      ->type_name("N")
      ->required();
  auto* mobile = enqueue
                     ->add_option("--mobile", line.Enqueue.Mobile,
                                  "The number: digits, an optional leading +, 5 to 21 "
                                  "characters")
                     ->type_name("M");
  auto* text = enqueue->add_option("--text", line.Enqueue.Text, "The message")->type_name("T");
  auto* advert = enqueue->add_flag("--advert", line.Enqueue.Advert, "Add the current advert");
  enqueue
      ->add_option("--csv", line.Enqueue.Csv,
                   "Rows mobile,text[,advert] from FILE, or from standard input for -")
      ->type_name("FILE")
      ->excludes(mobile)
      ->excludes(text)
      ->excludes(advert);
  // Set in both directions, so that either option without the other is refused.
  mobile->needs(text);
  text->needs(mobile);
}

void DefineDb(CLI::App& app, CommandLine& line) {
  CLI::App* db = app.add_subcommand("db", "Set up the database");
  // Exactly one of init and grant must follow, so a bare "smshost db" is refused.
  db->require_subcommand(1);
  CLI::App* init = db->add_subcommand(
      "init",
      "Load the packages (share/sptavrel/db, or db/ in the build tree) in one transaction; "
      "loading again changes nothing");
  CLI::App* grant = db->add_subcommand(
      "grant", "Grant ROLE what the channel needs on the loaded packages and tables");
  grant->add_option("ROLE", line.Role, "The runtime role smshost.ini connects as")->required();
  // Both commands can write to the same field, since only one of them can be selected in a run.
  for (CLI::App* sub : {init, grant})
    sub->add_option("--connection", line.Connection,
                    "A libpq conninfo of the database's owner (default: the ConnectionString of "
                    "smshost.ini; a password is better kept in ~/.pgpass)")
        ->type_name("CONNINFO");
}

void DefineOthers(CLI::App& app, CommandLine& line) {
  app.add_subcommand("check",
                     "Check smshost.ini, Tavrel.ini, the database and each pipe's gateway; exit 1 "
                     "when something is an error");
  app.add_subcommand("pipes", "Print the pipe list of Tavrel.ini (\"1,Main;4,Notices\")");
  app.add_subcommand("version", "Print 1 when the database packages are recent enough, else 0");
  app.add_subcommand("settings", "Open the settings dialog (needs a display)");
  CLI::App* password = app.add_subcommand(
      "password",
      "Store a pipe's gateway password, read from standard input (no echo on a terminal), "
      "protected with the machine key that run uses");
  // The command line carries only the pipe number; an argument holding the password itself could
  // be seen in the process list and the shell history.
  password->add_option("--pipe", line.PasswordPipe, "The pipe's PipeNo")
      ->type_name("N")
      ->required();
  app.add_subcommand("stats",
                     "Queued, held, stranded, unroutable, sent, waiting, delivered and "
                     "failed, per pipe")
      ->add_flag("--json", line.StatsJson, "As JSON");
  // HelpTopic is a list, so "help db grant" arrives as the two words "db" and "grant" without
  // quoting.
  app.add_subcommand("help", "Print this text, or a command's")
      ->add_option("COMMAND", line.HelpTopic, "A command (\"db grant\" for a database command)");
}

// Every command answers --version as the program does (CLI11 gives it only where it is set).
void AddVersionFlags(CLI::App& app) {
  // The recursion is what reaches the nested commands, "db init" and "db grant".
  for (CLI::App* sub : app.get_subcommands({})) {
    sub->set_version_flag("--version", VersionText, "Print the versions and exit");
    AddVersionFlags(*sub);
  }
}

// The innermost command the line selected (the program itself when none).
const CLI::App& Selected(const CLI::App& app) {
  // The loop returns in its first pass, as at most one command is selected per level. For "db
  // grant" it goes from the program to db and then to grant.
  for (const CLI::App* sub : app.get_subcommands()) return Selected(*sub);
  return app;
}

// Also climbs to the parents, so a program option such as --home can be suggested when it was
// mistyped after a command. CLI11 keeps long names without dashes; they are put back here to match
// the argument as typed. Positionals like ROLE have no long name and add nothing.
std::vector<std::string> OptionNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* a = &app; a != nullptr; a = a->get_parent())
    for (const CLI::Option* o : a->get_options())
      for (const std::string& n : o->get_lnames()) names.push_back("--" + n);
  return names;
}

std::vector<std::string> CommandNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands({})) names.push_back(sub->get_name());
  return names;
}

std::string Suggest(const std::string& given, const std::vector<std::string>& known) {
  std::string nearest = NearestName(given, known);
  return nearest.empty() ? "" : "; did you mean " + nearest + "?";
}

}  // namespace

std::string DidYouMean(const CLI::App& app) {
  // What the innermost command did not take, then what the commands around it did not.
  for (const CLI::App* a = &Selected(app); a != nullptr; a = a->get_parent()) {
    for (const std::string& arg : a->remaining()) {
      // A value joined by "=" is cut off before the comparison: "--timout=5" is looked up as
      // "--timout". Without "=", find gives npos and substr keeps the whole argument. Anything not
      // starting with "--" is compared with command names.
      std::string suggestion = arg.rfind("--", 0) == 0
                                   ? Suggest(arg.substr(0, arg.find('=')), OptionNames(*a))
                                   : Suggest(arg, CommandNames(*a));
      if (!suggestion.empty()) return suggestion;
    }
  }
  return "";
}

// Gives "run" for a plain command and "db init" for a nested one, or an empty string when no
// command was selected.
std::string CommandLine::Command(const CLI::App& app) const {
  for (const CLI::App* sub : app.get_subcommands()) {
    std::string name = sub->get_name();
    for (const CLI::App* inner : sub->get_subcommands()) name += " " + inner->get_name();
    return name;
  }
  return {};
}

void DefineCommandLine(CLI::App& app, CommandLine& line) {
  app.name("smshost");
  app.description(
      "The SMS service host: loads libSPTavrel.so and drives its send and status workers.");
  app.require_subcommand(1);
  // VersionText is passed as a function, so the text is built only when the flag is used.
  app.set_version_flag("--version", VersionText, "Print the versions and exit");
  app.add_option("--home", line.Home,
                 "The folder of smshost.ini and Tavrel.ini (default: the program's folder)")
      ->type_name("DIR")
      ->check(Unnamed(CLI::ExistingDirectory));
  app.add_option("--plugin", line.Plugin,
                 "The plug-in (default: libSPTavrel.so in ../lib or ../lib/sptavrel beside the "
                 "program)")
      ->type_name("PATH");
  DefineRun(app, line);
  DefineEnqueue(app, line);
  DefineDb(app, line);
  DefineOthers(app, line);
  // Must follow the four Define calls, because it visits only commands that already exist.
  AddVersionFlags(app);
  // Set last, so that the commands (which copy it when they are added) do not repeat it.
  app.footer(
      "Exit codes: 0 done; 1 failed (see the message); 2 database packages too old; 3 time-out;\n"
      "64 command line refused; 65 input refused; 66 input file unreadable; 69 database\n"
      "unreachable; 78 a bad smshost.ini value. See smshost(1).");
}

// Run this after parsing, when the fields are filled. "enqueue --pipe 3 --advert" satisfies the
// parser but has no message, and is refused here. CLI::ValidationError is a CLI::ParseError, so
// callers can handle it like the parser's own refusals.
void CheckCommandLine(const CLI::App& app, const CommandLine& line) {
  if (line.Command(app) == "enqueue" && line.Enqueue.Csv.empty() && line.Enqueue.Mobile.empty() &&
      line.Enqueue.Text.empty())
    throw CLI::ValidationError("enqueue", "give --mobile and --text, or --csv");
}

// The dates are the minimums this build requires, not those of a loaded database; nothing is
// queried.
std::string VersionText() {
  return ProgramVersion() + "\nlibSPTavrel " + kLibraryVersion +
         "\ndatabase packages: pkg_sms_send of " + kLowestSendDate +
         " or later, pkg_sms_up and pkg_sms_up_base of " + kLowestUplinkDate + " or later";
}

}  // namespace sptavrel::host
