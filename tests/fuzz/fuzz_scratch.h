// The process-wide folder where the file-based fuzz entries keep their Tavrel.ini and machine key.
#pragma once

#include <string>
#include <vector>

namespace sptavrel::fuzz {

// Created on first use (with SPTAVREL_KEYFILE pointed into it) and removed at exit.
const std::string& ScratchFolder();

// The whole content of a file ("" when it cannot be read).
std::string FileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

// (section, key) pairs named by the lines of an INI text, as far as a plain reading of it sees
// them; the questions the entries ask of the real reader. At most `limit` pairs.
struct NamedKey {
  std::string section;
  std::string key;
};
std::vector<NamedKey> NamedKeys(const std::string& bytes, size_t limit);

}  // namespace sptavrel::fuzz
