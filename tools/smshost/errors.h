// Errors that decide smshost's exit code (see exit_codes.h); any other error exits with 1.
#pragma once

#include <stdexcept>

namespace sptavrel::host {

// The database cannot be reached (69). The message never holds the connection string, which may
// carry a password.
class NoDatabase : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace sptavrel::host
