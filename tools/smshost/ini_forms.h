// The forms a value of smshost.ini may take, shared by the reader of the settings and by
// `smshost check`, so that both refuse exactly the same values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sptavrel::host {

enum class Form {
  Text,         // anything
  Required,     // any non-empty text
  Integer,      // a 32-bit whole number
  NonNegative,  // a whole number, 0 or more
  Positive,     // a whole number, 1 or more
  Flag,         // a whole number; 0 is off, anything else on
  Date,         // yyyy-mm-dd, or empty
  Prefixes,     // comma list of digit strings ("134,135,...")
  Selector,     // 0 or 1 (anything else works as 0: a warning, not an error)
  Listen,       // HOST:PORT, [IPv6]:PORT, or empty
};

// Why `value` (blanks trimmed) is not in `form`, or nullopt when it is. An empty number or
// selector is in its form: it reads as the key's default.
std::optional<std::string> FormProblem(Form form, std::string_view value);

struct ListenAddress {
  std::string Host;  // without brackets
  int Port = 0;
};
// HOST:PORT or [IPv6]:PORT with a port of 0 to 65535 (0: any free port); nullopt otherwise.
std::optional<ListenAddress> ParseListen(std::string_view value);

}  // namespace sptavrel::host
