// UTF-8 / UTF-16 conversion and the small text operations the library's rules rely on.
// Texts in memory are UTF-8 byte strings; lengths of message content are UTF-16 code units.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sptavrel::text {

// The code point that begins at utf8[i], advancing i past it. A byte that begins no valid
// sequence (a stray continuation byte, a cut sequence, an overlong form, a surrogate, a value past
// U+10FFFF) gives nullopt and advances i by that one byte. REQUIRES: i < utf8.size().
std::optional<char32_t> NextCodePoint(std::string_view utf8, size_t& i);
// Invalid UTF-8 becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);
// Number of UTF-16 code units of a UTF-8 text.
size_t Utf16Length(std::string_view utf8);

std::string AsciiUpper(std::string_view s);
std::string AsciiLower(std::string_view s);
bool ContainsNoCase(std::string_view haystack, std::string_view needle);  // ASCII case only

// Removes leading and trailing bytes <= ' ' (blanks and control characters), as Trim does.
std::string Trim(std::string_view s);
std::u16string Trim(std::u16string_view s);

// A whole decimal number, optionally signed, or hexadecimal after "0x", "0X" or "$";
// nullopt for anything else (also for a value outside 32 bits).
std::optional<int32_t> ParseInt32(std::string_view s);
std::optional<int64_t> ParseInt64(std::string_view s);

// Replaces every occurrence of `from` by `to`.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

// Cuts a UTF-8 text to at most `max_chars` characters without splitting a character.
std::string CutToChars(std::string_view utf8, size_t max_chars);
// Number of characters (code points) of a UTF-8 text.
size_t CharCount(std::string_view utf8);

}  // namespace sptavrel::text
