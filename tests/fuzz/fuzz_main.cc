// One libFuzzer target: SPTAVREL_FUZZ_ENTRY names its entry function. A broken invariant aborts,
// so libFuzzer keeps the input as a crash.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/fuzz/fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string broken = sptavrel::fuzz::SPTAVREL_FUZZ_ENTRY(data, size);
  if (!broken.empty()) {
    std::fprintf(stderr, "invariant broken: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
