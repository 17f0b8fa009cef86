// Arbitrary bytes as Tavrel.ini: Load never fails on them, and what Save writes loads back as the
// same pipes, while the sections that are not pipes stay where they were.
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/profile/ini_document.h"
#include "platform/profile/ini_file.h"
#include "platform/text/text.h"
#include "src/config/tavrel_config.h"
#include "tests/fuzz/fuzz_entries.h"
#include "tests/fuzz/fuzz_scratch.h"

namespace sptavrel::fuzz {
namespace {

// One pipe as text: its eighteen fields and the state of a password that did not open.
std::string Describe(const TTavrelSetItem& p) {
  std::string out;
  for (int64_t n : {int64_t{p.PipeNo}, int64_t{p.UseSendThread}, int64_t{p.UseReceiveThread},
                    int64_t{p.UseStatusThread}, int64_t{p.ProcessFail}, int64_t{p.SendThreadCnt},
                    int64_t{p.UseLong}, int64_t{p.SendMobile}, int64_t{p.SendUnicom},
                    int64_t{p.SendTelecom}, int64_t{p.FetchMaxCnt}, int64_t{p.FetchPauseSecond},
                    int64_t{p.StatusPauseMinute}, int64_t{p.InDay}})
    out += std::to_string(n) + ",";
  for (const SharedText* t : {&p.PipeName, &p.DownWebAddresss, &p.UserName, &p.Password,
                              &p.StoredPassword, &p.PasswordProblem})
    out += "|" + t->get();
  return out;
}

std::vector<std::string> Pipes(const TTavrelConfig& config) {
  std::vector<std::string> pipes;
  for (const TTavrelSetItem* item : config.Sets.Snapshot()) pipes.push_back(Describe(*item));
  return pipes;
}

bool IsPipeSection(const std::string& name) {
  return text::AsciiUpper(name.substr(0, 7)) == "PIPESET";
}

std::vector<std::string> OtherSections(const std::string& bytes) {
  std::vector<std::string> others;
  for (const std::string& name : IniDocument::Parse(bytes).SectionNames())
    if (!IsPipeSection(name)) others.push_back(name);
  return others;
}

// Sections beyond the name buffer are invisible to Load and Save alike; erasing the visible ones
// can bring them into view, so the round trip is only promised while every name fits.
bool NamesFit(const std::string& bytes) {
  size_t used = 1;
  for (const std::string& name : IniDocument::Parse(bytes).SectionNames()) used += name.size() + 1;
  return used <= IniFile::kSectionBufferBytes;
}

}  // namespace

std::string TavrelConfigEntry(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string path = ScratchFolder() + "/Tavrel.ini";
  WriteFileBytes(path, bytes);
  TTavrelConfig loaded(path);
  const std::vector<std::string> pipes = Pipes(loaded);
  try {
    loaded.Save();
  } catch (const std::exception&) {
    // Save refuses before it touches the file.
    return FileBytes(path) == bytes ? "" : "a refused Save changed the file";
  }
  if (!NamesFit(bytes)) return "";
  const std::string saved = FileBytes(path);
  if (OtherSections(saved) != OtherSections(bytes)) return "Save changed the sections of others";
  TTavrelConfig reloaded(path);
  if (Pipes(reloaded) != pipes) return "Save and Load again changed the pipes";
  return "";
}

}  // namespace sptavrel::fuzz
