/*
 * Gives the file-based entries one folder per process and plain access to the files in it. Inputs
 * share that folder, so a file keeps its content until something writes to its path again.
 * NamedKeys scans the text without IniDocument.
 */
#include "tests/fuzz/fuzz_scratch.h"

#include <stdlib.h>

#include <memory>
#include <string_view>

#include "platform/text/text.h"
#include "tests/fixtures/scratch_dir.h"

namespace sptavrel::fuzz {

const std::string& ScratchFolder() {
  static const std::unique_ptr<testing::ScratchDir> dir = [] {
    // The key file variable is set before the path is handed out, so callers find it in place.
    auto made = std::make_unique<testing::ScratchDir>();
    ::setenv("SPTAVREL_KEYFILE", made->File("machine.key").c_str(), 1);
    return made;
  }();
  return dir->Path();
}

std::string FileBytes(const std::string& path) { return testing::ReadFile(path); }

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  testing::WriteFile(path, bytes);
}

std::vector<NamedKey> NamedKeys(const std::string& bytes, size_t limit) {
  std::vector<NamedKey> keys;
  std::string section;
  std::string_view rest(bytes);
  while (!rest.empty() && keys.size() < limit) {
    const size_t end = rest.find('\n');
    const std::string line = text::Trim(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    const size_t close = line.find(']');
    // A "[" line without "]" falls through to the key branch: "[a=1" gives key "[a". Keys before
    // any header get an empty section.
    if (!line.empty() && line.front() == '[' && close != std::string::npos) {
      section = text::Trim(std::string_view(line).substr(1, close - 1));
    } else if (const size_t eq = line.find('='); eq != std::string::npos) {
      keys.push_back({section, text::Trim(std::string_view(line).substr(0, eq))});
    }
  }
  return keys;
}

}  // namespace sptavrel::fuzz
