// An INI file read and written with the rules of the private-profile functions: section and key
// names match without regard to ASCII case, the first of duplicate sections or keys wins, a
// missing or unreadable file reads as empty.
//
// Every read looks at the file as it is now. Every write reaches the file at once and replaces it
// atomically (a temporary file in the same folder, flushed, then renamed over the old one), so a
// crash leaves either the old or the new file, never half of one. Sections and lines that a write
// does not touch are kept as they stand. The new file keeps the owner (when written by root),
// group and mode of the old one; the temporary file is created exclusively and changed on its
// descriptor only, so a name another user plants in the folder is never followed.
//
// Thread-safe: writes of one IniFile object are serialised; reads may run alongside them.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sptavrel {

class IniDocument;

class IniFile {
 public:
  // Longest value a read returns, in characters.
  static constexpr size_t kMaxValueChars = 2047;
  // Size of the buffer through which the section names are read: each name and its zero byte,
  // then a final zero byte. Names that do not fit are not seen.
  static constexpr size_t kSectionBufferBytes = 16384;

  // A relative path is made absolute against the current folder.
  explicit IniFile(std::string path);

  const std::string& FileName() const { return path_; }

  std::vector<std::string> ReadSections() const;
  bool SectionExists(std::string_view section) const;
  // The value cut to kMaxValueChars characters (never inside a UTF-8 character); `def` when the
  // key is missing.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view def) const;
  // Decimal, or hexadecimal after "0x", "0X" or "$"; `def` when missing or not a 32-bit number.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
  // Read as an integer; any value but 0 is true.
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;

  // Throw std::runtime_error "Unable to write to <full path>" when the file cannot be replaced,
  // and std::invalid_argument (file untouched) for a name or value holding a line break, a
  // section name holding ']' or a key name holding '='. Erasing a missing section changes
  // nothing.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int32_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);
  void EraseSection(std::string_view section);

 private:
  IniDocument ReadDocument() const;
  // Throws "Unable to write to" when unreadable; `st` is what the file is (st_nlink 0: none).
  IniDocument ReadForChange(struct stat& st) const;
  // Keeps the owner, group and mode of `old`. REQUIRES: write_mu_ held.
  void Replace(const IniDocument& doc, const struct stat& old);

  std::string path_;
  std::mutex write_mu_;  // serialises read-modify-replace cycles
};

}  // namespace sptavrel
