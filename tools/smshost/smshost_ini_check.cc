/*
 * Checks smshost.ini in two stages and collects the results as findings. The file is read and
 * parsed once, and its layout, its values and the numbering of its adverts are tested on that one
 * document. If these gave no error, the settings are read as the host reads them and the log
 * folder is tested on disk. The closing Ok finding therefore does not stand beside an error.
 */
#include "tools/smshost/smshost_ini_check.h"

#include <unistd.h>

#include <cctype>
#include <optional>

#include "platform/profile/ini_document.h"
#include "platform/text/text.h"
#include "tools/smshost/host_settings.h"
#include "tools/smshost/ini_layout_check.h"
#include "tools/smshost/ini_schema.h"
#include "tools/smshost/smshost_ini_values.h"

namespace sptavrel::host {
namespace {

constexpr const char* kFile = "smshost.ini";

// "Advert12" gives "12"; a name without digits at its end gives an empty string.
std::string TrailingDigits(const std::string& s) {
  size_t i = s.size();
  while (i > 0 && std::isdigit(static_cast<unsigned char>(s[i - 1]))) --i;
  return s.substr(i);
}

Layout SmshostLayout() {
  Layout layout;
  layout.FileName = kFile;
  layout.KeysOf = [](const std::string& section) -> std::optional<std::vector<std::string>> {
    const SectionRule* rule = SmshostSectionRule(section);
    // nullopt marks a section without a rule, which is not the same as a known section with an
    // empty key list.
    if (rule == nullptr) return std::nullopt;
    std::vector<std::string> keys;
    for (const KeyRule& k : rule->Keys) keys.push_back(k.Name);
    return keys;
  };
  layout.SuggestSection = [](const std::string& section) {
    std::vector<std::string> names;
    for (const SectionRule& s : SmshostIniSchema()) {
      // A numbered name takes the digits of the section in question, so that only the spelling
      // counts: for a numbered Advert, [Advrt3] is compared with Advert3. Without digits it is
      // compared with number 1.
      std::string digits = TrailingDigits(section);
      names.push_back(std::string(s.Name) + (s.Numbered ? (digits.empty() ? "1" : digits) : ""));
    }
    return NearestName(section, names);
  };
  layout.UnknownSectionNote = "smshost does not read it";
  return layout;
}

// Adverts are read from Advert1 up to the first missing number.
void CheckAdverts(const IniDocument& doc, const std::vector<IniDocument::Entry>& entries,
                  Findings& out) {
  // A number counts as present when it has a Text or an EndDate. With Advert1, Advert2 and Advert4
  // in the file, read ends at 2.
  int read = 0;
  while (doc.Find("Advert" + std::to_string(read + 1), "Text") ||
         doc.Find("Advert" + std::to_string(read + 1), "EndDate"))
    ++read;
  for (const IniDocument::Entry& e : entries) {
    // Only entries without a key are tested, so the keys inside a section add no warnings of their
    // own.
    auto n = e.Key.empty() ? AdvertNumber(e.Section) : std::nullopt;
    if (n && *n > read + 1)
      out.push_back({Severity::Warning, At(kFile, e.LineNo) + "[" + e.Section +
                                            "] is not read: adverts are read from [Advert1] up "
                                            "to the first missing number ([Advert" +
                                            std::to_string(read + 1) + "])"});
  }
}

void CheckLogFolder(const HostSettings& s, Findings& out) {
  const std::string& folder = s.Log.Folder;
  std::string parent = folder.substr(0, folder.rfind('/'));
  // For a folder directly below the root, such as /logs, the part before the last slash is empty.
  if (parent.empty()) parent = "/";
  bool exists = access(folder.c_str(), F_OK) == 0;
  // An existing folder needs write and search permission, since files are created in it; for a
  // missing one a writable parent is enough.
  if (exists ? access(folder.c_str(), W_OK | X_OK) != 0 : access(parent.c_str(), W_OK) != 0) {
    out.push_back({Severity::Error, std::string(kFile) + ": [Log] Folder: " + folder +
                                        (exists ? " cannot be written"
                                                : " is missing and its parent cannot be written")});
    return;
  }
  out.push_back({Severity::Ok, std::string(kFile) + ": read; the log goes to " + folder});
}

}  // namespace

Findings CheckSmshostIni(const std::string& path, const std::string& home) {
  Findings out;
  std::optional<std::string> bytes = ReadWholeFile(path);
  if (!bytes) return {{Severity::Error, std::string(kFile) + ": cannot be read (" + path + ")"}};
  IniDocument doc = IniDocument::Parse(*bytes);
  std::vector<IniDocument::Entry> entries = doc.Entries();
  out = CheckLayout(entries, SmshostLayout());
  Append(out, SmshostIniValueFindings(doc));
  CheckAdverts(doc, entries, out);
  // Warnings alone do not stop here.
  if (HasError(out)) return out;
  try {
    CheckLogFolder(ReadHostSettings(path, home), out);
  } catch (const std::exception& e) {
    // Settings that cannot be read become a finding, so the caller still gets the warnings
    // collected before.
    out.push_back({Severity::Error, e.what()});
  }
  return out;
}

}  // namespace sptavrel::host
