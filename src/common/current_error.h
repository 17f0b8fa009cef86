// The message of the exception being handled, for log lines written inside catch (...).
#pragma once

#include <exception>
#include <string>

namespace sptavrel {

// REQUIRES: called inside a catch block.
inline std::string CurrentErrorMessage() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace sptavrel
