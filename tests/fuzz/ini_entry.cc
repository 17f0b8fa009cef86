// Arbitrary bytes as an INI file: the reader never fails on them, a write changes only the value
// it names, an erase only its section, and lines nobody touched keep their bytes.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/profile/ini_document.h"
#include "platform/profile/ini_file.h"
#include "platform/text/text.h"
#include "tests/fuzz/fuzz_entries.h"
#include "tests/fuzz/fuzz_scratch.h"

namespace sptavrel::fuzz {
namespace {

// Bounds the lookups per input, however many keys the bytes name.
constexpr size_t kQuestions = 64;
constexpr char kWrittenKey[] = "FuzzWritten";
// Holds both '=' and ';', so a reader that split at the last '=' or took ';' for a comment would
// not return it whole.
constexpr char kWrittenValue[] = "a=b;c";

bool SameName(const std::string& a, const std::string& b) {
  return text::AsciiLower(a) == text::AsciiLower(b);
}

// The values of the named keys, as the document holds them.
std::vector<std::optional<std::string>> Values(const std::string& bytes,
                                               const std::vector<NamedKey>& keys) {
  // Parsed once for all keys. The result runs parallel to `keys`, with an empty optional for a key
  // the document lacks.
  const IniDocument doc = IniDocument::Parse(bytes);
  std::vector<std::optional<std::string>> values;
  for (const NamedKey& k : keys) values.push_back(doc.Find(k.section, k.key));
  return values;
}

std::string CheckReads(const IniFile& ini, const std::string& bytes,
                       const std::vector<NamedKey>& keys) {
  const std::vector<std::string> all = IniDocument::Parse(bytes).SectionNames();
  const std::vector<std::string> seen = ini.ReadSections();
  // Fewer is allowed, since ReadSections is limited by its name buffer. This check also keeps
  // all[i] below within bounds.
  if (seen.size() > all.size()) return "ReadSections saw more sections than the file holds";
  for (size_t i = 0; i < seen.size(); ++i) {
    if (seen[i] != all[i]) return "ReadSections is not the file's sections in order";
    if (!ini.SectionExists(seen[i])) return "a listed section does not exist";
  }
  const std::vector<std::optional<std::string>> values = Values(bytes, keys);
  for (size_t i = 0; i < keys.size(); ++i) {
    // The default is a control byte, which tells a missing key from one whose value is empty.
    const std::string got = ini.ReadString(keys[i].section, keys[i].key, "\x01");
    if (!values[i]) {
      if (got != "\x01") return "a missing key did not give the default";
      continue;
    }
    if (got != text::CutToChars(*values[i], IniFile::kMaxValueChars))
      return "ReadString is not the value cut to its longest length";
    // The number is parsed from the cut string, not from the whole value, so both reads are judged
    // on the same characters.
    const std::optional<int32_t> number = text::ParseInt32(got);
    if (ini.ReadInteger(keys[i].section, keys[i].key, -7) != number.value_or(-7))
      return "ReadInteger disagrees with the value's number";
  }
  return "";
}

// Every named key outside `section` still has its value.
std::string CheckOthersKept(const std::string& before, const std::string& after,
                            const std::vector<NamedKey>& keys, const std::string& section) {
  const auto old_values = Values(before, keys);
  const auto new_values = Values(after, keys);
  for (size_t i = 0; i < keys.size(); ++i) {
    // Compares optionals, so a key that vanished or appeared counts as altered just like a changed
    // value. Keys of the section itself are skipped, whatever the case of its name.
    if (!SameName(keys[i].section, section) && old_values[i] != new_values[i])
      return "a change of one section altered a key of another";
  }
  return "";
}

// Only std::invalid_argument counts as a refusal, and then the file must still hold its old bytes.
// Another exception leaves the entry and ends the run.
std::string CheckWrite(IniFile& ini, const std::string& before, const std::vector<NamedKey>& keys,
                       const std::string& section) {
  try {
    ini.WriteString(section, kWrittenKey, kWrittenValue);
  } catch (const std::invalid_argument&) {
    return FileBytes(ini.FileName()) == before ? "" : "a refused write changed the file";
  }
  if (ini.ReadString(section, kWrittenKey, "") != kWrittenValue) return "a written value is lost";
  return CheckOthersKept(before, FileBytes(ini.FileName()), keys, section);
}

std::string CheckErase(IniFile& ini, const std::vector<NamedKey>& keys,
                       const std::string& section) {
  // Read afresh, because CheckWrite has usually changed the file by now and the original bytes
  // would no longer be the right baseline.
  const std::string before = FileBytes(ini.FileName());
  ini.EraseSection(section);
  if (ini.SectionExists(section)) return "an erased section still exists";
  return CheckOthersKept(before, FileBytes(ini.FileName()), keys, section);
}

}  // namespace

std::string IniFileEntry(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // The one change a render may make is the line end it gives a last line that had none.
  const bool ended = bytes.empty() || bytes.back() == '\n';
  // "a=1" must render as "a=1\n", while "a=1\n" must come back as it is.
  if (IniDocument::Parse(bytes).Render() != (ended ? bytes : bytes + "\n"))
    return "parse and render changed the bytes";

  const std::string path = ScratchFolder() + "/fuzz.ini";
  WriteFileBytes(path, bytes);
  IniFile ini(path);
  const std::vector<NamedKey> keys = NamedKeys(bytes, kQuestions);
  // Reads are checked before the write and the erase, because the expected values come from the
  // original bytes.
  if (std::string broken = CheckReads(ini, bytes, keys); !broken.empty()) return broken;

  const std::vector<std::string> sections = ini.ReadSections();
  // Uses the first section the reader lists, so write and erase act on existing content when there
  // is some. With no section, the write has to create "Fuzz".
  const std::string section = sections.empty() ? "Fuzz" : sections.front();
  if (std::string broken = CheckWrite(ini, bytes, keys, section); !broken.empty()) return broken;
  return CheckErase(ini, keys, section);
}

}  // namespace sptavrel::fuzz
