#include "tools/smshost/host_settings.h"

#include <sys/stat.h>

#include "platform/profile/ini_file.h"
#include "platform/text/text.h"

namespace sptavrel::host {
namespace {

class Reader {
 public:
  explicit Reader(const std::string& path) : ini_(path), path_(path) {}

  [[noreturn]] void Fail(const std::string& section, const std::string& key,
                         const std::string& problem) const {
    throw SettingsError(path_ + ": [" + section + "] " + key + ": " + problem);
  }
  std::string Text(const std::string& section, const std::string& key,
                   const std::string& def) const {
    return ini_.ReadString(section, key, def);
  }
  std::string Required(const std::string& section, const std::string& key) const {
    std::string value = text::Trim(ini_.ReadString(section, key, ""));
    if (value.empty()) Fail(section, key, "missing; it is required");
    return value;
  }
  int32_t Integer(const std::string& section, const std::string& key, int32_t def) const {
    std::string raw = text::Trim(ini_.ReadString(section, key, ""));
    if (raw.empty()) return def;
    auto value = text::ParseInt32(raw);
    if (!value) Fail(section, key, "\"" + raw + "\" is not a whole number");
    return *value;
  }
  bool Flag(const std::string& section, const std::string& key, bool def) const {
    return Integer(section, key, def ? 1 : 0) != 0;
  }
  bool HasSection(const std::string& section) const { return ini_.SectionExists(section); }

 private:
  IniFile ini_;
  std::string path_;
};

bool IsDay(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

void ReadAdverts(const Reader& r, TContentSettings& content) {
  for (int n = 1;; ++n) {
    std::string section = "Advert" + std::to_string(n);
    if (!r.HasSection(section)) return;
    TAdvertItem item;
    item.AdText = text::Utf8ToUtf16(r.Text(section, "Text", ""));
    item.EndDate = text::Trim(r.Text(section, "EndDate", ""));
    if (!item.EndDate.empty() && !IsDay(item.EndDate))
      r.Fail(section, "EndDate", "\"" + item.EndDate + "\" is not a date yyyy-mm-dd");
    content.Adverts.push_back(std::move(item));
  }
}

void ReadContent(const Reader& r, TContentSettings& c) {
  c.SegmentLength = r.Integer("Content", "SegmentLength", 70);
  c.ExactCut = r.Flag("Content", "ExactCut", false);
  c.Numbering = r.Flag("Content", "Numbering", true);
  c.NumberingPattern = text::Utf8ToUtf16(r.Text("Content", "NumberingPattern", "(m/n)"));
  c.MobilePrefixes = r.Text("Content", "MobilePrefixes",
                            "134,135,136,137,138,139,147,150,151,152,157,158,159,178,182,183,"
                            "184,187,188,198");
  c.UnicomPrefixes =
      r.Text("Content", "UnicomPrefixes", "130,131,132,145,155,156,166,175,176,185,186");
  c.TelecomPrefixes = r.Text("Content", "TelecomPrefixes", "133,149,153,173,177,180,181,189,199");
  ReadAdverts(r, c);
}

}  // namespace

HostSettings ReadHostSettings(const std::string& path, const std::string& home) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) throw SettingsError(path + ": the file does not exist");
  Reader r(path);
  HostSettings s;
  s.ConnectionString = r.Required("Database", "ConnectionString");
  s.Log.Folder = text::Trim(r.Text("Log", "Folder", "log"));
  if (s.Log.Folder.empty()) r.Fail("Log", "Folder", "empty");
  if (s.Log.Folder[0] != '/') s.Log.Folder = home + "/" + s.Log.Folder;
  while (s.Log.Folder.size() > 1 && s.Log.Folder.back() == '/') s.Log.Folder.pop_back();
  s.Log.Daily = r.Flag("Log", "Daily", true);
  s.Log.FixedName = r.Flag("Log", "FixedName", true);
  s.Log.MaxLines = r.Integer("Log", "MaxLines", 100000);
  if (s.Log.MaxLines < 0) r.Fail("Log", "MaxLines", "must not be negative");
  s.LoginName = text::Trim(r.Text("Host", "LoginName", "smshost"));
  s.UplinkSelector = text::Trim(r.Text("Host", "UplinkSelector", "0"));
  s.InDoubtResend = r.Flag("Host", "InDoubtResend", false);
  ReadContent(r, s.Content);
  return s;
}

}  // namespace sptavrel::host
