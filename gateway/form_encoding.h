// Bodies of the gateway's requests: application/x-www-form-urlencoded, UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrel {

using FormFields = std::vector<std::pair<std::string_view, std::string_view>>;

// Every byte outside A-Z a-z 0-9 - . _ ~ becomes %XX (upper-case hex); a space is %20.
std::string PercentEncode(std::string_view bytes);
// "name=value&name=value" in the order given.
std::string EncodeForm(const FormFields& fields);

}  // namespace tavrel
