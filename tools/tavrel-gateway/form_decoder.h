// The simulator's own reading of form bodies, kept apart from the client's encoder so that a
// fault in one is not mirrored by the other.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace tavrel_sim {

using Fields = std::map<std::string, std::string>;

// Decodes "a=1&b=x%20y": %XX and '+' as a space. A malformed escape is kept as it stands.
// A repeated name keeps its first value.
Fields DecodeForm(std::string_view body);

}  // namespace tavrel_sim
