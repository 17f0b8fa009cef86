#include "tools/tavrel-gateway/json_text.h"

#include <cstdio>

namespace tavrel_sim {

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  // Unsigned, because a negative char would pass the control byte test below.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace tavrel_sim
