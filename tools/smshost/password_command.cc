/*
 * Stores a pipe's password in protected form in Tavrel.ini. PasswordCommand finds the pipe's
 * section, makes sure the file can be replaced, reads the password, protects and writes it, then
 * reads it back to prove that it opens. Failures are thrown as exceptions with a message for the
 * operator. At a terminal the password is asked for twice without echo; otherwise one line is
 * taken from standard input.
 */
#include "tools/smshost/password_command.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "platform/profile/ini_file.h"
#include "platform/protect/machine_key.h"
#include "platform/protect/protect.h"
#include "tools/smshost/exit_codes.h"
#include "tools/smshost/ini_schema.h"

namespace sptavrel::host {
namespace {

// The first pipe section whose PipeNo is `pipe_no`, as FindPipe would pick it.
std::string SectionOfPipe(const IniFile& ini, int32_t pipe_no) {
  // The default number is the position among all sections, not among the pipe sections. With
  // [Common], [PipeSetA] and [PipeSetB] and no PipeNo keys, PipeSetB is pipe 2. Filtering the list
  // first would shift these numbers.
  std::vector<std::string> sections = ini.ReadSections();
  for (size_t i = 0; i < sections.size(); ++i)
    if (IsPipeSectionName(sections[i]) &&
        ini.ReadInteger(sections[i], "PipeNo", static_cast<int32_t>(i)) == pipe_no)
      return sections[i];
  return {};
}

// Global because a signal handler gets no argument of its own. ReadPassword fills it before it
// installs the handler.
termios saved_terminal;

// Ctrl-C at the prompt must not leave the terminal without echo.
void RestoreTerminalAndDie(int sig) {
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
  // Raised again with the default action, so that the process ends by the signal and its parent
  // sees that.
  signal(sig, SIG_DFL);
  raise(sig);
}

std::string ReadLineFromStdin() {
  std::string line;
  if (!std::getline(std::cin, line) && line.empty()) return {};
  // Input piped from a file with Windows line ends would otherwise store the carriage return as
  // part of the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The echo goes off before the prompt shows: what is typed once the prompt is there is neither
// echoed nor discarded with the input typed ahead of it.
std::string PromptWithoutEcho(const std::string& prompt) {
  termios quiet = saved_terminal;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // Still echoes the newline, so the next output starts on a line of its own.
  quiet.c_lflag |= ECHONL;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  std::fprintf(stderr, "%s", prompt.c_str());
  std::fflush(stderr);
  std::string line = ReadLineFromStdin();
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
  return line;
}

std::string ReadPassword(int32_t pipe_no, const std::string& section) {
  // Without a terminal there is no prompt and no second entry, so a script supplies the password
  // as a single line.
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_terminal) != 0)
    return ReadLineFromStdin();
  auto old_int = signal(SIGINT, RestoreTerminalAndDie);
  auto old_term = signal(SIGTERM, RestoreTerminalAndDie);
  std::string first =
      PromptWithoutEcho("Password of pipe " + std::to_string(pipe_no) + " [" + section + "]: ");
  // An empty first entry skips the second prompt and counts as equal; PasswordCommand then refuses
  // it.
  std::string again = first.empty() ? first : PromptWithoutEcho("The same again: ");
  // The former handlers come back before the comparison, which may throw.
  signal(SIGINT, old_int);
  signal(SIGTERM, old_term);
  if (first != again) throw std::runtime_error("the two passwords differ; nothing was stored");
  return first;
}

void SayWhichKey(const std::string& key_file) {
  std::printf("the key is %s\n", key_file.c_str());
  const char* own = std::getenv("SPTAVREL_KEYFILE");
  // An empty variable counts as unset. With a key file named by the operator the note is left out,
  // as that choice was deliberate.
  if ((own == nullptr || *own == '\0') && key_file != protect::PreferredMachineKeyFile())
    std::printf(
        "note: %s cannot be used by this user, so a service that runs as another user will not "
        "open this password; run this command as root or as the service's user, or set "
        "SPTAVREL_KEYFILE to the service's key file\n",
        protect::PreferredMachineKeyFile().c_str());
}

// Replacing Tavrel.ini takes writing its folder: a user who cannot is told before typing anything,
// with the command that works.
void RequireWritableFolder(const std::string& tavrel_ini, int32_t pipe_no) {
  std::string folder = std::filesystem::path(tavrel_ini).parent_path().string();
  // Both rights are needed to create and rename entries in a folder; the file's own mode does not
  // decide this.
  if (::access(folder.c_str(), W_OK | X_OK) == 0) return;
  throw std::runtime_error(
      tavrel_ini + " cannot be replaced by this user (its folder " + folder +
      " is not writable for it); run: " + PasswordCommandLine(tavrel_ini, pipe_no));
}

}  // namespace

std::string PasswordCommandLine(const std::string& tavrel_ini, int32_t pipe_no) {
  std::string folder = std::filesystem::path(tavrel_ini).parent_path().string();
  bool may_write = ::access(folder.c_str(), W_OK | X_OK) == 0;
  // For /srv/sms/Tavrel.ini and pipe 3, in a folder this user cannot write: "sudo smshost --home
  // /srv/sms password --pipe 3".
  return std::string(may_write ? "" : "sudo ") + "smshost --home " + folder + " password --pipe " +
         std::to_string(pipe_no);
}

int PasswordCommand(const std::string& tavrel_ini, int32_t pipe_no) {
  IniFile ini(tavrel_ini);
  std::string section = SectionOfPipe(ini, pipe_no);
  if (section.empty())
    throw std::runtime_error(tavrel_ini + " has no pipe with PipeNo " + std::to_string(pipe_no));
  RequireWritableFolder(tavrel_ini, pipe_no);
  std::string password = ReadPassword(pipe_no, section);
  if (password.empty())
    throw std::runtime_error("an empty password is refused; nothing was stored");
  std::string stored = protect::Protect(password);
  // The limit applies to the protected text, which is what the file holds, so it can be checked
  // only after Protect. Up to here a failure leaves the file as it was.
  if (stored.size() > IniFile::kMaxValueChars)
    throw std::runtime_error("the password is too long to be stored");
  ini.WriteString(section, "Password", stored);
  // The new value is already in the file at this point, so a failure here does not bring the old
  // password back.
  if (protect::Unprotect(ini.ReadString(section, "Password", "")) != password)
    throw std::runtime_error("the stored password does not read back; check " + tavrel_ini);
  std::string key_file = protect::MachineKeyFile();
  std::printf("password of pipe %d [%s] stored protected in %s\n", pipe_no, section.c_str(),
              tavrel_ini.c_str());
  SayWhichKey(key_file);
  return kExitOk;
}

}  // namespace sptavrel::host
