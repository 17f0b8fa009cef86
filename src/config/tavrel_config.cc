#include "src/config/tavrel_config.h"

#include <stdexcept>
#include <string_view>
#include <utility>

#include "platform/profile/ini_file.h"
#include "platform/protect/protect.h"
#include "platform/text/text.h"

namespace sptavrel {

TTavrelConfig* TavrelConfig = nullptr;

namespace {

using KeyValues = std::vector<std::pair<const char*, std::string>>;

bool IsPipeSection(std::string_view name) {
  return text::AsciiUpper(name.substr(0, 7)) == "PIPESET";
}

void LoadPassword(const std::string& stored, TTavrelSetItem& item) {
  try {
    item.Password.set(protect::Unprotect(stored));
  } catch (const std::exception& e) {
    // Never taken as the password; kept so that Save does not lose it.
    item.StoredPassword.set(stored);
    item.PasswordProblem.set(e.what());
  }
}

// Keys in the order the file has always been read.
void LoadPipe(const IniFile& ini, const std::string& s, int32_t position, TTavrelSetItem& item) {
  item.SectionName.set(s);
  item.PipeNo = ini.ReadInteger(s, "PipeNo", position);
  item.PipeName.set(ini.ReadString(s, "PipeName", ""));
  item.DownWebAddresss.set(ini.ReadString(s, "DownWebAddresss", ""));
  item.UseSendThread = ini.ReadBool(s, "UseSendThread", false);
  item.UseReceiveThread = ini.ReadBool(s, "UseReceiveThread", false);
  item.UseStatusThread = ini.ReadBool(s, "UseStatusThread", false);
  item.ProcessFail = ini.ReadBool(s, "ProcessFail", false);
  item.SendThreadCnt = ini.ReadInteger(s, "SendThreadCnt", 1);
  item.UseLong = static_cast<uint8_t>(ini.ReadInteger(s, "UseLong", 0) & 0xFF);
  item.SendMobile = ini.ReadBool(s, "SendMobile", false);
  item.SendUnicom = ini.ReadBool(s, "SendUnicom", false);
  item.SendTelecom = ini.ReadBool(s, "SendTelecom", false);
  item.FetchMaxCnt = ini.ReadInteger(s, "FetchMaxCnt", 500);
  item.FetchPauseSecond = ini.ReadInteger(s, "FetchPauseSecond", 300);
  item.StatusPauseMinute = ini.ReadInteger(s, "StatusPauseMinute", 30);
  item.InDay = ini.ReadInteger(s, "InDay", 7);
  item.UserName.set(ini.ReadString(s, "UserName", ""));
  LoadPassword(ini.ReadString(s, "Password", ""), item);
}

std::string Flag(bool b) { return b ? "1" : "0"; }

std::string StoredPasswordOf(const TTavrelSetItem& item) {
  std::string password = item.Password.get();
  if (password.empty()) return item.StoredPassword.get();
  std::string stored = protect::Protect(password);
  // A longer value would be cut when read back and could then never be opened.
  if (stored.size() > IniFile::kMaxValueChars)
    throw std::invalid_argument("the password is too long to be stored");
  return stored;
}

// Keys in the order they are written.
KeyValues PipeKeys(const TTavrelSetItem& item) {
  return {{"PipeNo", std::to_string(item.PipeNo.load())},
          {"PipeName", item.PipeName.get()},
          {"DownWebAddresss", item.DownWebAddresss.get()},
          {"ProcessFail", Flag(item.ProcessFail)},
          {"UseSendThread", Flag(item.UseSendThread)},
          {"UseReceiveThread", Flag(item.UseReceiveThread)},
          {"UseStatusThread", Flag(item.UseStatusThread)},
          {"SendThreadCnt", std::to_string(item.SendThreadCnt.load())},
          {"UseLong", std::to_string(item.UseLong.load())},
          {"SendMobile", Flag(item.SendMobile)},
          {"SendUnicom", Flag(item.SendUnicom)},
          {"SendTelecom", Flag(item.SendTelecom)},
          {"FetchMaxCnt", std::to_string(item.FetchMaxCnt.load())},
          {"FetchPauseSecond", std::to_string(item.FetchPauseSecond.load())},
          {"StatusPauseMinute", std::to_string(item.StatusPauseMinute.load())},
          {"InDay", std::to_string(item.InDay.load())},
          {"UserName", item.UserName.get()},
          {"Password", StoredPasswordOf(item)}};
}

// Refuses a text that would break its line (and with it the file) before anything is erased.
void RequireOneLineValues(const std::vector<KeyValues>& pipes) {
  for (const KeyValues& keys : pipes)
    for (const auto& [key, value] : keys)
      if (value.find_first_of("\r\n") != std::string::npos)
        throw std::invalid_argument(std::string("the value of ") + key + " holds a line break");
}

}  // namespace

TTavrelConfig::TTavrelConfig(std::string ini_path)
    : IniFile_(std::make_unique<IniFile>(std::move(ini_path))) {
  Load();
}

TTavrelConfig::~TTavrelConfig() = default;

void TTavrelConfig::Load() {
  Sets.Clear();
  std::vector<std::string> sections = IniFile_->ReadSections();
  for (size_t i = 0; i < sections.size(); ++i)
    if (IsPipeSection(sections[i]))
      LoadPipe(*IniFile_, sections[i], static_cast<int32_t>(i), *Sets.Add());
}

void TTavrelConfig::Save() {
  std::vector<TTavrelSetItem*> items = Sets.Snapshot();
  // Everything that can fail on the items' side is done before the file changes.
  std::vector<KeyValues> pipes;
  for (const TTavrelSetItem* item : items) pipes.push_back(PipeKeys(*item));
  RequireOneLineValues(pipes);

  for (const std::string& name : IniFile_->ReadSections())
    if (IsPipeSection(name)) IniFile_->EraseSection(name);
  for (size_t k = 0; k < pipes.size(); ++k) {
    std::string section = "PipeSet" + std::to_string(k + 1);
    for (const auto& [key, value] : pipes[k]) IniFile_->WriteString(section, key, value);
  }
  // A password set since Load now stands in the file in place of the one that did not open.
  for (TTavrelSetItem* item : items) {
    if (item->Password.get().empty()) continue;
    item->StoredPassword.set("");
    item->PasswordProblem.set("");
  }
}

}  // namespace sptavrel
