/*
 * Turns smshost.ini into HostSettings in two passes over the file. RefuseBadValues first collects
 * the error findings of the whole document into one SettingsError; only then does Reader fetch the
 * settings key by key, checking each formed value again and stopping at the first bad one.
 * Defaults live here, in the calls that read each key, and the home folder matters only to a
 * relative log folder.
 */
#include "tools/smshost/host_settings.h"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/profile/ini_document.h"
#include "platform/profile/ini_file.h"
#include "platform/text/text.h"
#include "tools/smshost/ini_layout_check.h"
#include "tools/smshost/smshost_ini_values.h"

namespace sptavrel::host {
namespace {

std::string Joined(const std::vector<std::string>& problems) {
  std::string out;
  for (const std::string& p : problems) out += (out.empty() ? "" : "; ") + p;
  return out;
}

// Every value error of the file, so that an operator mends them all in one go.
void RefuseBadValues(const std::string& path) {
  std::optional<std::string> bytes = ReadWholeFile(path);
  if (!bytes) throw SettingsError(path + ": cannot be read");
  std::vector<std::string> problems;
  // Warnings are passed over here, so only findings of Error severity keep the settings from being
  // read.
  for (const Finding& f : SmshostIniValueFindings(IniDocument::Parse(*bytes)))
    if (f.Level == Severity::Error) problems.push_back(f.Text);
  if (!problems.empty()) throw SettingsError(std::move(problems));
}

class Reader {
 public:
  explicit Reader(const std::string& path) : ini_(path), path_(path) {}

  [[noreturn]] void Fail(const std::string& section, const std::string& key,
                         const std::string& problem) const {
    throw SettingsError(path_ + ": [" + section + "] " + key + ": " + problem);
  }
  // The trimmed value, after refusing one that is not in `form`.
  std::string Value(const std::string& section, const std::string& key, Form form,
                    const std::string& def) const {
    // The default goes through the same trim and check as a written value, so it must itself be in
    // `form`. That is how a missing ConnectionString is refused: its default is empty and its form
    // is Required.
    std::string value = text::Trim(ini_.ReadString(section, key, def));
    if (auto problem = FormProblem(form, value)) Fail(section, key, *problem);
    return value;
  }
  std::string Text(const std::string& section, const std::string& key,
                   const std::string& def) const {
    // Neither trimmed nor checked, so a caller that wants no outer blanks trims for itself, as is
    // done for LoginName.
    return ini_.ReadString(section, key, def);
  }
  int32_t Integer(const std::string& section, const std::string& key, Form form,
                  int32_t def) const {
    std::string value = Value(section, key, form, std::to_string(def));
    // An empty number passes the form check and takes the default here. Other text has already
    // been parsed once by that check, so the dereference relies on `form` being one of the number
    // forms.
    return value.empty() ? def : *text::ParseInt32(value);
  }
  bool Flag(const std::string& section, const std::string& key, bool def) const {
    // Any number but 0 turns the flag on, 2 and -1 included.
    return Integer(section, key, Form::Flag, def ? 1 : 0) != 0;
  }
  bool HasSection(const std::string& section) const { return ini_.SectionExists(section); }

 private:
  IniFile ini_;
  std::string path_;
};

void ReadAdverts(const Reader& r, TContentSettings& content) {
  for (int n = 1;; ++n) {
    std::string section = "Advert" + std::to_string(n);
    // The numbering must run from 1 without gaps: with Advert1, Advert2 and Advert4 present,
    // reading ends at the absent Advert3 and Advert4 is never reached.
    if (!r.HasSection(section)) return;
    TAdvertItem item;
    item.AdText = text::Utf8ToUtf16(r.Text(section, "Text", ""));
    item.EndDate = r.Value(section, "EndDate", Form::Date, "");
    content.Adverts.push_back(std::move(item));
  }
}

void ReadContent(const Reader& r, TContentSettings& c) {
  c.SegmentLength = r.Integer("Content", "SegmentLength", Form::Positive, 70);
  c.ExactCut = r.Flag("Content", "ExactCut", false);
  c.Numbering = r.Flag("Content", "Numbering", true);
  c.NumberingPattern = text::Utf8ToUtf16(r.Text("Content", "NumberingPattern", "(m/n)"));
  c.MobilePrefixes = r.Value("Content", "MobilePrefixes", Form::Prefixes,
                             "134,135,136,137,138,139,147,150,151,152,157,158,159,178,182,183,"
                             "184,187,188,198");
  c.UnicomPrefixes = r.Value("Content", "UnicomPrefixes", Form::Prefixes,
                             "130,131,132,145,155,156,166,175,176,185,186");
  c.TelecomPrefixes =
      r.Value("Content", "TelecomPrefixes", Form::Prefixes, "133,149,153,173,177,180,181,189,199");
  ReadAdverts(r, c);
}

// systemd's LogsDirectory= names the folder it made in $LOGS_DIRECTORY (the first of a list).
std::string DefaultLogFolder() {
  const char* logs = std::getenv("LOGS_DIRECTORY");
  if (logs == nullptr || *logs == '\0') return "log";
  std::string first = logs;
  // Without a colon, find gives npos and the whole value is kept; "/var/log/a:/var/log/b" gives
  // "/var/log/a".
  return first.substr(0, first.find(':'));
}

void ReadLog(const Reader& r, const std::string& home, HostSettings& s) {
  s.Log.Folder = r.Value("Log", "Folder", Form::Text, DefaultLogFolder());
  if (s.Log.Folder.empty()) r.Fail("Log", "Folder", "empty");
  // The refusal of an empty folder has to come before this look at its first character. With the
  // home /etc/sptavrel, "log/" becomes "/etc/sptavrel/log/" here and loses its last slash below.
  if (s.Log.Folder[0] != '/') s.Log.Folder = home + "/" + s.Log.Folder;
  while (s.Log.Folder.size() > 1 && s.Log.Folder.back() == '/') s.Log.Folder.pop_back();
  s.Log.Daily = r.Flag("Log", "Daily", true);
  s.Log.FixedName = r.Flag("Log", "FixedName", true);
  s.Log.MaxLines = r.Integer("Log", "MaxLines", Form::NonNegative, 100000);
  s.KeepDays = r.Integer("Log", "KeepDays", Form::NonNegative, 0);
}

}  // namespace

// The base class is initialised before the member, so Joined reads the list while it is still
// whole and the move comes after.
SettingsError::SettingsError(std::vector<std::string> problems)
    : std::runtime_error(Joined(problems)), problems_(std::move(problems)) {}

HostSettings ReadHostSettings(const std::string& path, const std::string& home) {
  struct stat st {};
  // Asked first so that a missing file gets its own message, apart from one that exists but cannot
  // be read.
  if (stat(path.c_str(), &st) != 0) throw SettingsError(path + ": the file does not exist");
  RefuseBadValues(path);
  Reader r(path);
  HostSettings s;
  s.ConnectionString = r.Value("Database", "ConnectionString", Form::Required, "");
  ReadLog(r, home, s);
  s.LoginName = text::Trim(r.Text("Host", "LoginName", "smshost"));
  // Any text is taken ("1" selects pkg_sms_up_base, anything else pkg_sms_up); check warns.
  s.UplinkSelector = text::Trim(r.Text("Host", "UplinkSelector", "0"));
  s.InDoubtResend = r.Flag("Host", "InDoubtResend", false);
  s.LowBalance = r.Integer("Host", "LowBalance", Form::NonNegative, 0);
  s.ArchiveWindowMs = r.Integer("Host", "ArchiveWindowMs", Form::NonNegative, 20);
  s.ReconcileMinutes = r.Integer("Host", "ReconcileMinutes", Form::NonNegative, 10);
  std::string metrics = r.Value("Host", "Metrics", Form::Listen, "");
  // The Listen form accepts a non-empty value only if ParseListen does, so this yields an address.
  // An empty value leaves Metrics unset.
  if (!metrics.empty()) s.Metrics = ParseListen(metrics);
  ReadContent(r, s.Content);
  return s;
}

}  // namespace sptavrel::host
