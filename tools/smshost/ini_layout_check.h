// The part of `smshost check` that looks at a file's layout rather than its values: sections and
// keys the reader does not know (with the nearest known name), repeated sections and keys, and
// keys outside any section.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/profile/ini_document.h"
#include "tools/smshost/finding.h"

namespace sptavrel::host {

struct Layout {
  std::string FileName;  // in front of every finding: "smshost.ini:LINE: ..."
  // The known keys of a section, or nullopt when the section is not known.
  std::function<std::optional<std::vector<std::string>>(const std::string& section)> KeysOf;
  // What an unknown section is likely meant to be ("" when nothing is).
  std::function<std::string(const std::string& section)> SuggestSection;
  // Said of an unknown section the reader skips.
  std::string UnknownSectionNote;
};

Findings CheckLayout(const std::vector<IniDocument::Entry>& entries, const Layout& layout);

// "NAME:LINE: " for a finding about one line of a file.
std::string At(const std::string& file_name, size_t line_no);

// The whole file, or nullopt when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path);

}  // namespace sptavrel::host
