/*
 * Checks the ini file in two passes and merges their findings: one compares section and key names
 * with the known layout, the other takes each pipe section together with the item that
 * TTavrelConfig made of it. PipeChecker keeps the state between sections, namely the PipeNo values
 * already seen, the findings and the pipes with a worker switched on. The sections must be checked
 * first, because CheckAnyWorker sums up what they left behind and Take then moves the results out.
 */
#include "tools/smshost/tavrel_ini_check.h"

#include <map>
#include <optional>

#include "platform/profile/ini_document.h"
#include "platform/profile/ini_file.h"
#include "platform/protect/machine_key.h"
#include "platform/protect/protect.h"
#include "platform/text/text.h"
#include "platform/text/url_mask.h"
#include "src/config/tavrel_config.h"
#include "tools/smshost/ini_layout_check.h"
#include "tools/smshost/ini_schema.h"
#include "tools/smshost/password_command.h"

namespace sptavrel::host {
namespace {

constexpr const char* kFile = "Tavrel.ini";

Layout TavrelLayout() {
  Layout layout;
  layout.FileName = kFile;
  // Gives nullopt, not an empty list, for a section that is not a pipe, which keeps the two cases
  // apart.
  layout.KeysOf = [](const std::string& section) -> std::optional<std::vector<std::string>> {
    if (!IsPipeSectionName(section)) return std::nullopt;
    std::vector<std::string> keys;
    for (const PipeKeyRule& k : PipeKeys()) keys.push_back(k.Name);
    return keys;
  };
  layout.SuggestSection = [](const std::string& section) {
    // Keeps the trailing digits so that the suggestion carries the section's own number: for
    // "PipSet12" i stops at 6 and the candidate is "PipeSet12".
    size_t i = section.size();
    while (i > 0 && section[i - 1] >= '0' && section[i - 1] <= '9') --i;
    return NearestName(section, {"PipeSet" + section.substr(i)});
  };
  layout.UnknownSectionNote = "not a pipe section (those begin with PipeSet); the library skips it";
  return layout;
}

class PipeChecker {
 public:
  PipeChecker(const std::string& path, std::vector<IniDocument::Entry> entries)
      : ini_(path), entries_(std::move(entries)) {}

  // One pipe section at `position` among all sections, read by the library as `item`.
  void Check(const std::string& section, int32_t position, const TTavrelSetItem& item);
  void CheckAnyWorker();
  TavrelIniReport Take() { return {std::move(found_), std::move(pipes_)}; }

 private:
  // Finds the key's line without regard to ASCII case, or else the line of the section's first
  // entry with an empty key, its header. A section written more than once is searched in all its
  // parts. The result is 0 when the section is not found.
  size_t LineOf(const std::string& section, const std::string& key) const {
    size_t header = 0;
    for (const IniDocument::Entry& e : entries_) {
      if (text::AsciiLower(e.Section) != text::AsciiLower(section)) continue;
      if (e.Key.empty() && header == 0) header = e.LineNo;
      if (!key.empty() && text::AsciiLower(e.Key) == text::AsciiLower(key)) return e.LineNo;
    }
    return header;
  }
  void Add(Severity level, const std::string& section, const std::string& key,
           const std::string& what) {
    found_.push_back({level, At(kFile, LineOf(section, key)) + "[" + section + "] " +
                                 (key.empty() ? "" : key + ": ") + what});
  }
  void CheckForms(const std::string& section, int32_t position);
  void CheckPipeNo(const std::string& section, int32_t pipe_no);
  void CheckWork(const std::string& section, const TTavrelSetItem& item);
  void CheckPassword(const std::string& section, const TTavrelSetItem& item);

  IniFile ini_;
  std::vector<IniDocument::Entry> entries_;
  std::map<int32_t, std::string> pipe_numbers_;  // PipeNo -> the section that has it first
  Findings found_;
  std::vector<WorkingPipe> pipes_;
};

// The library reads a value that is not a whole number as the key's default: the same read with
// two defaults tells them apart exactly as the library's reader does.
void PipeChecker::CheckForms(const std::string& section, int32_t position) {
  for (const PipeKeyRule& key : PipeKeys()) {
    if (key.Kind == PipeKeyKind::Text) continue;
    // A missing key and a blank value both come out empty here and are not reported.
    std::string raw = text::Trim(ini_.ReadString(section, key.Name, ""));
    if (raw.empty()) continue;
    // "12" reads as 12 both times and passes; "abc" reads as 0 and then as 1, which shows that the
    // default was used.
    if (ini_.ReadInteger(section, key.Name, 0) == ini_.ReadInteger(section, key.Name, 1)) continue;
    // PipeNo has no fixed default; it falls back to the section's position in the file.
    int def = std::string(key.Name) == "PipeNo" ? position : key.Default;
    Add(Severity::Error, section, key.Name,
        "\"" + raw + "\" is not a whole number; the library reads it as " + std::to_string(def));
  }
  int32_t use_long = ini_.ReadInteger(section, "UseLong", 0);
  // For example, 256 is reported as reading 0, and -1 as 255.
  if (use_long < 0 || use_long > 255)
    Add(Severity::Warning, section, "UseLong",
        std::to_string(use_long) + " keeps only its low 8 bits: it reads as " +
            std::to_string(use_long & 0xFF));
}

void PipeChecker::CheckPipeNo(const std::string& section, int32_t pipe_no) {
  // emplace leaves an existing entry alone, so a third section with the same number is also told
  // the name of the first.
  auto [first, fresh] = pipe_numbers_.emplace(pipe_no, section);
  if (!fresh)
    Add(Severity::Error, section, "PipeNo",
        std::to_string(pipe_no) + " repeats the PipeNo of [" + first->second +
            "]; this pipe gets no send workers");
}

void PipeChecker::CheckWork(const std::string& section, const TTavrelSetItem& item) {
  if (item.UseSendThread && item.SendThreadCnt <= 0)
    Add(Severity::Warning, section, "SendThreadCnt",
        std::to_string(item.SendThreadCnt.load()) + ": no send worker starts for this pipe");
  // Carriers and FetchMaxCnt matter only to send workers, so a pipe that only collects status is
  // not measured by them. The gateway address and the user name further down are required for both
  // kinds.
  bool sends = item.UseSendThread && item.SendThreadCnt > 0;
  if (sends && !item.SendMobile && !item.SendUnicom && !item.SendTelecom)
    Add(Severity::Error, section, "",
        "sends to no carrier (SendMobile, SendUnicom and SendTelecom are all 0): its workers "
        "would take no message");
  if (sends && item.FetchMaxCnt <= 0)
    Add(Severity::Warning, section, "FetchMaxCnt",
        std::to_string(item.FetchMaxCnt.load()) + ": every fetch asks for no message");
  if (!item.UseSendThread && !item.UseStatusThread) return;
  std::string address = text::Trim(item.DownWebAddresss.get());
  if (address.empty())
    Add(Severity::Error, section, "DownWebAddresss", "empty; the pipe's workers need a gateway");
  else if (address.find('?') != std::string::npos)
    Add(Severity::Error, section, "DownWebAddresss",
        "\"" + text::MaskUrlCredentials(address) +
            "\" holds a query string, which the gateway client refuses");
  if (text::Trim(item.UserName.get()).empty())
    Add(Severity::Error, section, "UserName", "empty; the pipe's workers cannot sign in");
}

void PipeChecker::CheckPassword(const std::string& section, const TTavrelSetItem& item) {
  std::string stored = text::Trim(ini_.ReadString(section, "Password", ""));
  std::string fix = "; set it with " + PasswordCommandLine(ini_.FileName(), item.PipeNo.load());
  std::string problem = item.PasswordProblem.get();
  // The order of the branches matters: a stored value that does not open is reported with its
  // cause first, and only a value that is neither empty nor protected reaches the clear-text
  // warning.
  if (!problem.empty()) {
    std::string key = protect::MachineKeyFile();
    Add(Severity::Error, section, "Password",
        "does not open with the key " +
            (key.empty() ? "(there is none at " + protect::PreferredMachineKeyFile() + ")" : key) +
            ": " + problem + fix);
  } else if (stored.empty()) {
    Add(Severity::Error, section, "Password", "empty; the pipe's workers cannot sign in" + fix);
  } else if (!protect::IsProtected(stored)) {
    Add(Severity::Warning, section, "Password", "stands in the clear" + fix);
  }
}

void PipeChecker::Check(const std::string& section, int32_t position, const TTavrelSetItem& item) {
  CheckForms(section, position);
  CheckPipeNo(section, item.PipeNo);
  CheckWork(section, item);
  // A pipe with both switches off still gets the checks above, but no password check and no place
  // in the list of working pipes.
  if (!item.UseSendThread && !item.UseStatusThread) return;
  CheckPassword(section, item);
  WorkingPipe p;
  p.Section = section;
  p.PipeNo = item.PipeNo;
  p.Name = item.PipeName.get();
  p.Address = text::Trim(item.DownWebAddresss.get());
  p.User = item.UserName.get();
  p.Password = item.Password.get();
  p.PasswordOpens = !p.Password.empty();
  pipes_.push_back(std::move(p));
}

void PipeChecker::CheckAnyWorker() {
  if (pipes_.empty())
    found_.push_back({Severity::Warning, std::string(kFile) +
                                             ": no pipe sends or collects status; run would start "
                                             "no worker"});
  else
    found_.push_back({Severity::Ok, std::string(kFile) + ": " + std::to_string(pipes_.size()) +
                                        " pipe(s) with workers"});
}

}  // namespace

TavrelIniReport CheckTavrelIni(const std::string& path) {
  std::optional<std::string> bytes = ReadWholeFile(path);
  // An unreadable file ends the check here with a warning and an empty pipe list.
  if (!bytes)
    return {{{Severity::Warning,
              std::string(kFile) + ": cannot be read (" + path + "); the library sees no pipes"}},
            {}};
  IniDocument doc = IniDocument::Parse(*bytes);
  Findings layout = CheckLayout(doc.Entries(), TavrelLayout());
  PipeChecker checker(path, doc.Entries());
  // The values come from the library's own reader, so the checks judge what the workers would get.
  // The raw text needed for the form checks is read separately through ini_.
  TTavrelConfig config(path);
  std::vector<TTavrelSetItem*> items = config.Sets.Snapshot();
  std::vector<std::string> sections = config.Ini().ReadSections();
  // Pairs the nth pipe section with the nth item, which holds only while the config keeps one item
  // per pipe section in file order. i counts all sections and next only pipes: with [Common],
  // [PipeSet1], [PipeSet2], the pipes get positions 1 and 2 and items 0 and 1.
  size_t next = 0;
  for (size_t i = 0; i < sections.size() && next < items.size(); ++i)
    if (IsPipeSectionName(sections[i]))
      checker.Check(sections[i], static_cast<int32_t>(i), *items[next++]);
  checker.CheckAnyWorker();
  TavrelIniReport report = checker.Take();
  // Layout findings come first, then those of the pipes in file order, then the closing summary.
  layout.insert(layout.end(), report.Found.begin(), report.Found.end());
  report.Found = std::move(layout);
  return report;
}

}  // namespace sptavrel::host
