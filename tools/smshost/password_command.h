// `smshost password --pipe N`: sets a pipe's gateway password on a server without a display. The
// password is read from standard input (without echo on a terminal) and stored protected with
// the machine key that `run` uses; the command says which key file that is.
#pragma once

#include <cstdint>
#include <string>

namespace sptavrel::host {

// Only the Password key of the pipe's section changes; everything else in Tavrel.ini stays as it
// stands, and the file and the key keep their owners and modes (as root too: root uses the
// service user's key and gives a key it makes in that user's folder to it; see trusted_file.h).
// Returns the exit code; throws std::runtime_error with the reason of a refusal, before the
// password is read when this user cannot replace Tavrel.ini.
int PasswordCommand(const std::string& tavrel_ini, int32_t pipe_no);

// The command that sets the pipe's password for this Tavrel.ini, as this user would type it:
// "smshost --home DIR password --pipe N", with "sudo " in front when this user cannot replace
// the file.
std::string PasswordCommandLine(const std::string& tavrel_ini, int32_t pipe_no);

}  // namespace sptavrel::host
