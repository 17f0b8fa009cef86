// `smshost password --pipe N`: sets a pipe's gateway password on a server without a display. The
// password is read from standard input (without echo on a terminal) and stored protected with
// the machine key that `run` uses; the command says which key file that is.
#pragma once

#include <cstdint>
#include <string>

namespace sptavrel::host {

// Only the Password key of the pipe's section changes; everything else in Tavrel.ini stays as it
// stands. Returns the exit code; throws std::runtime_error with the reason of a refusal.
int PasswordCommand(const std::string& tavrel_ini, int32_t pipe_no);

}  // namespace sptavrel::host
