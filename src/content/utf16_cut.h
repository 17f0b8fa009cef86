// Cutting UTF-16 text by code units without tearing a character apart.
#pragma once

#include <cstddef>
#include <string_view>

namespace sptavrel {

// The number of code units to take from the front of `text` when `wanted` (at least 1) are
// asked for: `wanted` itself, one less when that would end between the two halves of a surrogate
// pair, and the whole pair when that pair alone is wanted but one unit asked for (so a cut always
// makes progress). Never more than text.size().
size_t SafeCutLength(std::u16string_view text, size_t wanted);

}  // namespace sptavrel
