/*
 * Walks the sections of a parsed smshost.ini and holds each value that a schema rule covers
 * against the rule's form and upper bound. Sections without a rule are passed over, and an absent
 * key gives no finding, except for the connection string, which is tested by itself at the end.
 */
#include "tools/smshost/smshost_ini_values.h"

#include "platform/text/text.h"
#include "tools/smshost/ini_layout_check.h"
#include "tools/smshost/ini_schema.h"

namespace sptavrel::host {
namespace {

constexpr const char* kFile = "smshost.ini";

// Names are compared without regard to ASCII case and the first match wins; 0 means that no entry
// matched.
size_t LineOf(const std::vector<IniDocument::Entry>& entries, const std::string& section,
              const std::string& key) {
  for (const IniDocument::Entry& e : entries)
    if (text::AsciiLower(e.Section) == text::AsciiLower(section) &&
        text::AsciiLower(e.Key) == text::AsciiLower(key))
      return e.LineNo;
  return 0;
}

// The form is tested before the bound, so a malformed value gets only the form's message. With a
// Max of 10, " 12 " gives "12" is more than 10. A value that does not parse as a 32-bit integer
// has no bound to pass.
std::optional<std::string> Problem(const KeyRule& key, const std::string& value) {
  if (auto problem = FormProblem(key.ValueForm, value)) return problem;
  std::optional<int32_t> n = text::ParseInt32(text::Trim(value));
  if (n && *n > key.Max)
    return "\"" + text::Trim(value) + "\" is more than " + std::to_string(key.Max);
  return std::nullopt;
}

}  // namespace

Findings SmshostIniValueFindings(const IniDocument& doc) {
  Findings out;
  std::vector<IniDocument::Entry> entries = doc.Entries();
  for (const std::string& section : doc.SectionNames()) {
    const SectionRule* rule = SmshostSectionRule(section);
    if (rule == nullptr) continue;
    for (const KeyRule& key : rule->Keys) {
      std::optional<std::string> value = doc.Find(section, key.Name);
      std::optional<std::string> problem = value ? Problem(key, *value) : std::nullopt;
      if (!problem) continue;
      Severity level = key.ValueForm == Form::Selector ? Severity::Warning : Severity::Error;
      out.push_back({level, At(kFile, LineOf(entries, section, key.Name)) + "[" + section + "] " +
                                key.Name + ": " + *problem});
    }
  }
  if (!doc.Find("Database", "ConnectionString"))
    out.push_back({Severity::Error,
                   std::string(kFile) + ": [Database] ConnectionString: missing; it is required"});
  return out;
}

}  // namespace sptavrel::host
