// The characters at which a segment of a normal-mode message may end when the cut is not exact.
#pragma once

namespace sptavrel {

// True for , ? ! : ; and their full-width forms ，？！：； and the ideographic full stop 。.
// The ASCII full stop is deliberately not one: it appears inside numbers, prices and addresses.
bool IsBreakChar(char16_t c);

}  // namespace sptavrel
