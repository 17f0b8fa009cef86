// Opens the installation's state (SPTAVREL_STATE_DIR) once, as a send group's start does, for
// state_durable_test to watch under strace. Prints the instance id.
#include <cstdio>
#include <exception>

#include "src/send/send_state.h"

int main() {
  try {
    const auto state = sptavrel::SendState::Open();
    std::printf("%s %s\n", state->Instance.c_str(), state->MadeInstance ? "made" : "found");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
