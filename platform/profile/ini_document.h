// The lines of one INI file in memory, with the private-profile rules for finding and changing
// values. Every line that is not touched by a change is kept byte for byte, whatever it holds
// (binary bytes, lines without '=', comments, very long lines).
//
// Not thread-safe; IniFile builds one per call.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sptavrel {

class IniDocument {
 public:
  static IniDocument Parse(std::string_view bytes);
  std::string Render() const;

  // Distinct section names in file order, each in the spelling of its first occurrence. Names
  // are compared without regard to ASCII case.
  std::vector<std::string> SectionNames() const;
  // The value of `key` in the first section named `section`; the first of duplicate keys wins.
  // Blanks around the value are dropped.
  std::optional<std::string> Find(std::string_view section, std::string_view key) const;

  // One section header or key line as it stands in the file, for a reader that reports on the
  // file itself (unknown names, repeats) rather than reading values.
  struct Entry {
    size_t LineNo = 0;    // counted from 1
    std::string Section;  // the section the line belongs to ("" before the first header)
    std::string Key;      // empty for a section header
    std::string Value;    // key lines only, blanks trimmed
  };
  // Every section header and key line, in file order, duplicates included.
  std::vector<Entry> Entries() const;
  // Replaces the value of the first such key, or adds the key at the end of the first such
  // section, or adds the section at the end of the document.
  // REQUIRES: no line break in section, key or value.
  void Set(std::string_view section, std::string_view key, std::string_view value);
  // Removes every section of that name with all its lines; false when there was none.
  bool EraseSection(std::string_view section);

 private:
  enum class Kind { kOther, kSection, kKey };
  struct Line {
    std::string raw;  // the bytes before '\n', a trailing '\r' included
    Kind kind = Kind::kOther;
    std::string name;   // section or key name, blanks trimmed
    std::string value;  // key lines only, blanks trimmed
  };
  static Line Classify(std::string raw);
  Line MakeLine(std::string text) const;
  // Index of the first header of `section`, or npos.
  size_t FindSection(std::string_view section) const;
  // One past the last line belonging to the section whose header is at `header`.
  size_t SectionEnd(size_t header) const;

  std::vector<Line> lines_;
  bool crlf_ = false;  // new lines follow the file's line ends
};

}  // namespace sptavrel
