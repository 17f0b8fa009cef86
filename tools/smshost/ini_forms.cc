/*
 * Judges the text of a setting by its form and returns the complaint instead of throwing, so one
 * caller can stop on it and another can list it. The complaint quotes the value but names no file
 * or key; the caller adds those. FormProblem trims and picks the rule, and for Listen it runs
 * ParseListen itself, so a non-empty value it accepts also parses later.
 */
#include "tools/smshost/ini_forms.h"

#include "platform/text/text.h"

namespace sptavrel::host {
namespace {

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool IsDay(std::string_view s) {
  // The length test must come first, as the dashes are then looked up by position. Only the shape
  // counts, not the calendar: 2024-02-31 passes.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  return AllDigits(s.substr(0, 4)) && AllDigits(s.substr(5, 2)) && AllDigits(s.substr(8, 2));
}

bool IsPrefixList(std::string_view s) {
  size_t start = 0;
  // The bound is inclusive so that the item after a last comma is visited too. "134," gives "134"
  // and then an empty item ending at the size, which passes; in "134,,135" the empty item ends
  // earlier and is refused. A wholly empty list passes.
  while (start <= s.size()) {
    size_t end = s.find(',', start);
    if (end == std::string_view::npos) end = s.size();
    std::string item = text::Trim(s.substr(start, end - start));
    // A trailing comma leaves an empty last item, which the carrier rule skips.
    if (!AllDigits(item) && !(item.empty() && end == s.size())) return false;
    start = end + 1;
  }
  return true;
}

std::string Quoted(std::string_view value) { return "\"" + std::string(value) + "\""; }

std::optional<std::string> NumberProblem(Form form, std::string_view value) {
  if (value.empty()) return std::nullopt;  // an empty value reads as the default
  auto n = text::ParseInt32(value);
  if (!n && form == Form::Selector) return Quoted(value) + " is neither 0 nor 1";
  // Integer and Flag have no further rule: a value that parses is in their form.
  if (!n) return Quoted(value) + " is not a whole number";
  if (form == Form::NonNegative && *n < 0) return Quoted(value) + " must not be negative";
  if (form == Form::Positive && *n < 1) return Quoted(value) + " must be 1 or more";
  if (form == Form::Selector && *n != 0 && *n != 1) return Quoted(value) + " is neither 0 nor 1";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> FormProblem(Form form, std::string_view raw) {
  std::string value = text::Trim(raw);
  switch (form) {
    case Form::Text:
      return std::nullopt;
    case Form::Required:
      if (value.empty()) return std::string("missing; it is required");
      return std::nullopt;
    case Form::Integer:
    case Form::NonNegative:
    case Form::Positive:
    case Form::Flag:
    case Form::Selector:
      return NumberProblem(form, value);
    case Form::Date:
      if (value.empty() || IsDay(value)) return std::nullopt;
      return Quoted(value) + " is not a date yyyy-mm-dd";
    case Form::Prefixes:
      if (IsPrefixList(value)) return std::nullopt;
      return Quoted(value) + " is not a comma list of number prefixes";
    case Form::Listen:
      if (value.empty() || ParseListen(value)) return std::nullopt;
      return Quoted(value) + " is not HOST:PORT (for example 127.0.0.1:9464)";
  }
  return std::nullopt;
}

std::optional<ListenAddress> ParseListen(std::string_view value) {
  std::string v = text::Trim(value);
  // The last colon parts host from port, so "[::1]:9464" splits into "[::1]" and "9464". A colon
  // in first place means no host and is refused, which also keeps Host.front() below valid.
  size_t colon = v.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  ListenAddress a;
  a.Host = v.substr(0, colon);
  if (a.Host.front() == '[') {
    // At least three characters, so that "[]" does not end up as an empty host.
    if (a.Host.size() < 3 || a.Host.back() != ']') return std::nullopt;
    a.Host = a.Host.substr(1, a.Host.size() - 2);
  } else if (a.Host.find(':') != std::string::npos) {
    return std::nullopt;  // an IPv6 address needs its brackets
  }
  std::string port = v.substr(colon + 1);
  // The digit test goes first, so an empty port or one with a sign is refused whatever ParseInt32
  // would take.
  auto n = AllDigits(port) ? text::ParseInt32(port) : std::nullopt;
  if (!n || *n < 0 || *n > 65535) return std::nullopt;
  a.Port = *n;
  return a;
}

}  // namespace sptavrel::host
