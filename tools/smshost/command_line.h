// smshost's command line, on CLI11: the program's options, the commands and their options, the
// help texts and the version text.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "tools/smshost/enqueue_command.h"
#include "tools/smshost/run_command.h"

namespace sptavrel::host {

struct CommandLine {
  std::string Home, Plugin;
  RunOptions Run;
  EnqueueOptions Enqueue;
  int32_t PasswordPipe = 0;
  bool StatsJson = false;
  std::string Connection;  // db commands; empty: the ConnectionString of smshost.ini
  std::string Role;        // db grant
  std::vector<std::string> HelpTopic;

  // The command given, "db init" / "db grant" for the database's.
  std::string Command(const CLI::App& app) const;
};

// Builds the whole command line of smshost into `app`, its values going to `line`.
void DefineCommandLine(CLI::App& app, CommandLine& line);

// The checks CLI11 cannot state: enqueue needs --mobile and --text, or --csv. Throws
// CLI::ParseError.
void CheckCommandLine(const CLI::App& app, const CommandLine& line);

// After a refused command line: "; did you mean --until-drained?" for the first unknown option
// or command that is near a known one of the command being read, else "".
std::string DidYouMean(const CLI::App& app);

// The text of --version: the program, the library and the package dates it runs with.
std::string VersionText();

}  // namespace sptavrel::host
