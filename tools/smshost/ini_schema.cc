/*
 * Holds the tables of names that smshost's two ini files may use, and matches names from a file
 * against them. Section lookups ignore case, and an advert section is matched by its number
 * instead of by a fixed name. NearestName works on a list its caller supplies and offers the
 * closest entry for a misspelt name. The tables are constants built at first use, so pointers and
 * references into them stay valid while the program runs.
 */
#include "tools/smshost/ini_schema.h"

#include <algorithm>

#include "platform/text/text.h"

namespace sptavrel::host {

const std::vector<SectionRule>& SmshostIniSchema() {
  static const std::vector<SectionRule> schema = {
      {"Database", false, {{"ConnectionString", Form::Required}}},
      {"Log",
       false,
       {{"Folder", Form::Required},
        {"Daily", Form::Flag},
        {"FixedName", Form::Flag},
        {"MaxLines", Form::NonNegative},
        {"KeepDays", Form::NonNegative}}},
      {"Host",
       false,
       {{"LoginName", Form::Text},
        {"UplinkSelector", Form::Selector},
        {"InDoubtResend", Form::Flag},
        {"LowBalance", Form::NonNegative},
        {"ArchiveWindowMs", Form::NonNegative, 1000},
        {"ReconcileMinutes", Form::NonNegative, 1440},
        {"Metrics", Form::Listen}}},
      {"Content",
       false,
       {{"SegmentLength", Form::Positive},
        {"ExactCut", Form::Flag},
        {"Numbering", Form::Flag},
        {"NumberingPattern", Form::Text},
        {"MobilePrefixes", Form::Prefixes},
        {"UnicomPrefixes", Form::Prefixes},
        {"TelecomPrefixes", Form::Prefixes}}},
      {"Advert", true, {{"Text", Form::Text}, {"EndDate", Form::Date}}},
  };
  return schema;
}

std::optional<int> AdvertNumber(const std::string& section) {
  // "Advert" alone has no number and is refused here, so [Advert] is not a known section although
  // the schema has a rule of that name.
  if (text::AsciiLower(section.substr(0, 6)) != "advert" || section.size() == 6)
    return std::nullopt;
  // Digits only, checked before the parse, so that a sign or a blank ("Advert-1", "Advert 1")
  // makes the section unknown.
  for (size_t i = 6; i < section.size(); ++i)
    if (section[i] < '0' || section[i] > '9') return std::nullopt;
  return text::ParseInt32(section.substr(6));
}

const SectionRule* SmshostSectionRule(const std::string& section) {
  for (const SectionRule& s : SmshostIniSchema()) {
    if (s.Numbered ? AdvertNumber(section).has_value()
                   : text::AsciiLower(section) == text::AsciiLower(s.Name))
      return &s;
  }
  return nullptr;
}

const std::vector<PipeKeyRule>& PipeKeys() {
  using K = PipeKeyKind;
  // The 0 beside a Text key only fills the field; Default has a meaning for integers and flags.
  static const std::vector<PipeKeyRule> keys = {
      {"PipeNo", K::Integer, 0},
      {"PipeName", K::Text, 0},
      {"DownWebAddresss", K::Text, 0},
      {"UseSendThread", K::Flag, 0},
      {"UseReceiveThread", K::Flag, 0},
      {"UseStatusThread", K::Flag, 0},
      {"ProcessFail", K::Flag, 0},
      {"SendThreadCnt", K::Integer, 1},
      {"UseLong", K::Integer, 0},
      {"SendMobile", K::Flag, 0},
      {"SendUnicom", K::Flag, 0},
      {"SendTelecom", K::Flag, 0},
      {"FetchMaxCnt", K::Integer, 500},
      {"FetchPauseSecond", K::Integer, 300},
      {"StatusPauseMinute", K::Integer, 30},
      {"InDay", K::Integer, 7},
      {"UserName", K::Text, 0},
      {"Password", K::Text, 0},
  };
  return keys;
}

bool IsPipeSectionName(std::string_view name) {
  return text::AsciiUpper(name.substr(0, 7)) == "PIPESET";
}

namespace {

// Optimal string alignment distance: edits, with a swap of two neighbours counted as one.
size_t EditDistance(const std::string& a, const std::string& b) {
  // d[i][j] is the distance between the first i bytes of a and the first j of b, so the first row
  // and column are plain insertions or deletions.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Without this case "dialy" would be two edits from "daily"; the swapped pair makes it one.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::string NearestName(std::string_view name, const std::vector<std::string>& known) {
  std::string lower = text::AsciiLower(name);
  std::string best;
  // One more than the largest distance accepted, since the loop takes only smaller ones. "Foldr"
  // has 5 letters: max(2, 1) + 1 = 3, so up to 2 edits pass, and "Folder" at distance 1 is taken.
  size_t best_distance = std::max<size_t>(2, lower.size() / 3) + 1;
  for (const std::string& candidate : known) {
    size_t d = EditDistance(lower, text::AsciiLower(candidate));
    // Strictly smaller, so of two equally near names the earlier one in `known` wins.
    if (d < best_distance) best = candidate, best_distance = d;
  }
  return best;
}

}  // namespace sptavrel::host
