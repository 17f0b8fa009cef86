/*
 * Keeps the text as one flat list of lines and answers lookups and edits by scanning it. Classify
 * derives each line's kind, name and value from its raw bytes, both on parsing and, through
 * MakeLine, for lines that an edit writes, so the derived fields agree with the raw text that
 * Render puts out. A section is no object of its own, just the run of lines from its header up to
 * the next header. The indexes from FindSection and SectionEnd therefore hold only until lines are
 * inserted or erased.
 */
#include "platform/profile/ini_document.h"

#include <unordered_set>

#include "platform/text/text.h"

namespace sptavrel {
namespace {

constexpr size_t npos = std::string::npos;

// Only spaces, tabs and a carriage return count as blanks here: bytes such as 0x01 belong to the
// value as the profile functions read it.
std::string_view TrimBlanks(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::AsciiUpper(a) == text::AsciiUpper(b);
}

}  // namespace

IniDocument IniDocument::Parse(std::string_view bytes) {
  IniDocument doc;
  size_t start = 0;
  // A final '\n' opens no further line: "a=1\n" gives one line, "a\n\nb" gives three.
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == npos) end = bytes.size();
    doc.lines_.push_back(Classify(std::string(bytes.substr(start, end - start))));
    start = end + 1;
  }
  // The first line alone decides; in a file with mixed line ends the existing lines stay as they
  // are.
  doc.crlf_ = !doc.lines_.empty() && !doc.lines_[0].raw.empty() && doc.lines_[0].raw.back() == '\r';
  return doc;
}

IniDocument::Line IniDocument::Classify(std::string raw) {
  Line line;
  std::string_view t = TrimBlanks(raw);
  if (!t.empty() && t.front() == '[') {
    t.remove_prefix(1);
    line.kind = Kind::kSection;
    // Text after ']' is ignored, and without a ']' the rest of the line is the name: "[ Main ] x"
    // and "[Main" both give "Main".
    line.name = std::string(TrimBlanks(t.substr(0, t.find(']'))));
  } else if (!t.empty() && t.front() != ';') {
    // The first '=' splits the line, so "a = b=c" has key "a" and value "b=c". With no '=' or
    // nothing before it, the line stays kOther: rendered, but not seen by lookups.
    size_t eq = t.find('=');
    std::string_view key = eq == npos ? std::string_view() : TrimBlanks(t.substr(0, eq));
    if (!key.empty()) {
      line.kind = Kind::kKey;
      line.name = std::string(key);
      line.value = std::string(TrimBlanks(t.substr(eq + 1)));
    }
  }
  // Moved last, because t and key are views into raw until name and value are copied.
  line.raw = std::move(raw);
  return line;
}

IniDocument::Line IniDocument::MakeLine(std::string text) const {
  if (crlf_) text += '\r';
  return Classify(std::move(text));
}

std::string IniDocument::Render() const {
  std::string out;
  for (const Line& line : lines_) {
    out += line.raw;
    // The last line gets a '\n' too, even if the parsed text had none.
    out += '\n';
  }
  return out;
}

std::vector<std::string> IniDocument::SectionNames() const {
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;  // upper-cased, so a huge file stays linear
  for (const Line& line : lines_)
    if (line.kind == Kind::kSection && seen.insert(text::AsciiUpper(line.name)).second)
      names.push_back(line.name);
  return names;
}

std::vector<IniDocument::Entry> IniDocument::Entries() const {
  std::vector<Entry> entries;
  std::string section;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    if (line.kind == Kind::kSection) section = line.name;
    if (line.kind == Kind::kSection) entries.push_back({i + 1, section, "", ""});
    if (line.kind == Kind::kKey) entries.push_back({i + 1, section, line.name, line.value});
  }
  return entries;
}

size_t IniDocument::FindSection(std::string_view section) const {
  for (size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].kind == Kind::kSection && SameName(lines_[i].name, section)) return i;
  return npos;
}

// Gives header + 1 for a section without lines, and the line count for the last section.
size_t IniDocument::SectionEnd(size_t header) const {
  size_t i = header + 1;
  while (i < lines_.size() && lines_[i].kind != Kind::kSection) ++i;
  return i;
}

std::optional<std::string> IniDocument::Find(std::string_view section, std::string_view key) const {
  size_t header = FindSection(section);
  if (header == npos) return std::nullopt;
  for (size_t i = header + 1, end = SectionEnd(header); i < end; ++i)
    if (lines_[i].kind == Kind::kKey && SameName(lines_[i].name, key)) return lines_[i].value;
  return std::nullopt;
}

void IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
  size_t header = FindSection(section);
  if (header == npos) {
    // Sets the new section off with an empty line, unless the document is empty or already ends in
    // a blank one; a lone '\r' counts as blank.
    if (!lines_.empty() && !TrimBlanks(lines_.back().raw).empty()) lines_.push_back(MakeLine(""));
    lines_.push_back(MakeLine("[" + std::string(section) + "]"));
    lines_.push_back(MakeLine(std::string(key) + "=" + std::string(value)));
    return;
  }
  // Stays one past the last key line seen, so a new key goes before trailing blanks and comments.
  // With the header at 0, a key at 1, an empty line at 2 and the next header at 3, it is inserted
  // at 2.
  size_t insert_at = header + 1;
  for (size_t i = header + 1, end = SectionEnd(header); i < end; ++i) {
    if (lines_[i].kind != Kind::kKey) continue;
    // The whole line is rebuilt, so blanks around '=' go: "Key = old" becomes "Key=new".
    if (SameName(lines_[i].name, key)) {
      // The key keeps the spelling it has in the file.
      lines_[i] = MakeLine(lines_[i].name + "=" + std::string(value));
      return;
    }
    insert_at = i + 1;
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insert_at),
                MakeLine(std::string(key) + "=" + std::string(value)));
}

bool IniDocument::EraseSection(std::string_view section) {
  bool erased = false;
  // Searches afresh after each erase, since the indexes behind the removed lines have shifted.
  for (size_t header = FindSection(section); header != npos; header = FindSection(section)) {
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(header),
                 lines_.begin() + static_cast<std::ptrdiff_t>(SectionEnd(header)));
    erased = true;
  }
  return erased;
}

}  // namespace sptavrel
