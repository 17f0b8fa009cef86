// Texts made safe for the service log and the host's terminal. Messages carry texts from outside
// (gateway replies, database values, error messages); written raw, a line break in one would
// forge log lines and an escape sequence would reach the operator's terminal. Made safe, every
// message is one line of visible characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sptavrel {

// The longest line of the log, stamp included, CR LF not counted.
inline constexpr size_t kMaxLogLineBytes = 8192;
// Ends a text that was cut to its longest length.
inline constexpr std::string_view kLogCutMarker = "...[cut]";

// `text` with every control character made a visible escape: CR, LF and tab become \r, \n and
// \t, the other C0 controls and DEL \xNN (ESC is \x1b), the C1 controls U+0080..U+009F \u0080..
// \u009f, and each byte that belongs to no valid UTF-8 sequence \xNN (80..ff). Everything else
// stays as it is, so the system's own texts pass unchanged, and a text already made safe comes
// back the same. A result longer than `max_bytes` is cut after a whole character (never inside
// an escape) and ends in kLogCutMarker, within `max_bytes`.
// REQUIRES: max_bytes >= kLogCutMarker.size().
std::string SafeLogText(std::string_view text, size_t max_bytes = kMaxLogLineBytes);

}  // namespace sptavrel
