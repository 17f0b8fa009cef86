/*
 * Checks the names in an ini file against a Layout and reports unknown, repeated or misplaced
 * sections and keys, as warnings only. The entries must come in file order: Visit sends each to
 * Header or Key, and Header sets the state by which the keys after it are judged. The values
 * themselves are not looked at.
 */
#include "tools/smshost/ini_layout_check.h"

#include <fstream>
#include <iterator>
#include <map>

#include "platform/text/text.h"
#include "tools/smshost/ini_schema.h"

namespace sptavrel::host {
namespace {

class LayoutChecker {
 public:
  explicit LayoutChecker(const Layout& layout) : layout_(layout) {}

  void Header(const IniDocument::Entry& e) {
    std::string upper = text::AsciiUpper(e.Section);
    // emplace leaves an existing entry alone, so a third [Log] is also reported against the line
    // of the first.
    auto [first, fresh] = section_lines_.emplace(upper, e.LineNo);
    repeated_section_ = !fresh;
    // Empty when the layout does not know the section; Key then stays silent for everything below
    // this header.
    keys_ = layout_.KeysOf(e.Section);
    // Repeats count within one section only, so the same key may stand in Advert1 and in Advert2.
    key_lines_.clear();
    if (repeated_section_) {
      Warn(e, "[" + e.Section + "] repeats the section of line " + std::to_string(first->second) +
                  "; the keys below it are not read");
    } else if (!keys_) {
      std::string near = layout_.SuggestSection(e.Section);
      Warn(e, "[" + e.Section + "]: unknown section" +
                  (near.empty() ? "; " + layout_.UnknownSectionNote
                                : "; did you mean [" + near + "]?"));
    }
  }

  void Key(const IniDocument::Entry& e) {
    if (e.Section.empty() && !seen_header_) {
      Warn(e, e.Key + ": outside any section; it is not read");
      return;
    }
    if (repeated_section_ || !keys_) return;  // said once at the header
    // Names are compared without regard to case, so "Text" and "TEXT" are a repeat. An unknown key
    // written twice is called unknown the first time and a repeat the second.
    auto [first, fresh] = key_lines_.emplace(text::AsciiUpper(e.Key), e.LineNo);
    if (!fresh) {
      Warn(e, "[" + e.Section + "] " + e.Key + " repeats the key of line " +
                  std::to_string(first->second) + "; the first one counts");
    } else if (!Known(e.Key)) {
      std::string near = NearestName(e.Key, *keys_);
      Warn(e, "[" + e.Section + "] " + e.Key + ": unknown key" +
                  (near.empty() ? "; it is not read" : "; did you mean " + near + "?"));
    }
  }

  void Visit(const IniDocument::Entry& e) {
    // An entry without a key stands for a section header.
    if (e.Key.empty()) {
      seen_header_ = true;
      Header(e);
    } else {
      Key(e);
    }
  }
  // Moves the findings out, so it is to be called once, after the last Visit.
  Findings Take() { return std::move(findings_); }

 private:
  bool Known(const std::string& key) const {
    // Reads keys_ unchecked; Key returns early when the section is unknown, before it gets here.
    for (const std::string& k : *keys_)
      if (text::AsciiLower(k) == text::AsciiLower(key)) return true;
    return false;
  }
  void Warn(const IniDocument::Entry& e, const std::string& what) {
    findings_.push_back({Severity::Warning, At(layout_.FileName, e.LineNo) + what});
  }

  // Held by reference, so the layout must outlive the checker.
  const Layout& layout_;
  Findings findings_;
  std::map<std::string, size_t> section_lines_;  // upper-cased name -> line of its header
  std::map<std::string, size_t> key_lines_;      // of the current section
  std::optional<std::vector<std::string>> keys_;
  bool repeated_section_ = false;
  bool seen_header_ = false;
};

}  // namespace

Findings CheckLayout(const std::vector<IniDocument::Entry>& entries, const Layout& layout) {
  LayoutChecker checker(layout);
  for (const IniDocument::Entry& e : entries) checker.Visit(e);
  return checker.Take();
}

std::string At(const std::string& file_name, size_t line_no) {
  return file_name + ":" + std::to_string(line_no) + ": ";
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  // Binary mode keeps the bytes as they are. An empty file gives an empty string, and nullopt
  // means that it could not be opened.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace sptavrel::host
