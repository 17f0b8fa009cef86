// Entry points shared by the libFuzzer targets and the replay test of the default suite. Each
// takes one input, drives one kind of outside input through the code that reads it, and returns
// the first invariant it found broken ("" when all held). A crash is left to the sanitizers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sptavrel::fuzz {

using Entry = std::string (*)(const uint8_t* data, size_t size);

// IniFile over a file holding the bytes: reads, one write and one erase.
std::string IniFileEntry(const uint8_t* data, size_t size);
// The pipe store's Load of the bytes as Tavrel.ini; Save and Load again keep the pipes.
std::string TavrelConfigEntry(const uint8_t* data, size_t size);
// The gateway reply rules over the bytes as a reply.
std::string GatewayReplyEntry(const uint8_t* data, size_t size);
// Segmentation, long advert, billing count and carrier with settings drawn from the bytes.
std::string ContentEntry(const uint8_t* data, size_t size);
// The bytes as a log message: made safe, cut, and written by LogDetail.
std::string LogLineEntry(const uint8_t* data, size_t size);

struct Target {
  const char* name;  // folder name under tests/fuzz/corpus and tests/fuzz/regressions
  Entry entry;
};
inline constexpr Target kTargets[] = {
    {"ini_file", IniFileEntry},
    {"tavrel_config", TavrelConfigEntry},
    {"content", ContentEntry},
    {"log_line", LogLineEntry},
#if SPTAVREL_FUZZ_GATEWAY
    {"gateway_reply", GatewayReplyEntry},
#endif
};

}  // namespace sptavrel::fuzz
