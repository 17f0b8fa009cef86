// Texts as JSON strings, for the simulator's reports.
#pragma once

#include <string>

namespace tavrel_sim {

// The text in double quotes, with '"', '\' and control bytes escaped; other bytes as they are.
std::string JsonString(const std::string& s);

}  // namespace tavrel_sim
