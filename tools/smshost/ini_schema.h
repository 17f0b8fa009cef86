// The sections and keys each of smshost's two files knows, with the form of each value: what
// `smshost check` compares a file against.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/smshost/ini_forms.h"

namespace sptavrel::host {

struct KeyRule {
  const char* Name;
  Form ValueForm;
  int32_t Max = INT32_MAX;  // numbers: the largest value taken
};

struct SectionRule {
  const char* Name;  // "Advert" stands for Advert1, Advert2, ...
  bool Numbered;
  std::vector<KeyRule> Keys;
};

// smshost.ini: [Database], [Log], [Host], [Content], [Advert1] ...
const std::vector<SectionRule>& SmshostIniSchema();
// The rule of a section of smshost.ini (any case; "Advert7" is an advert), or nullptr.
const SectionRule* SmshostSectionRule(const std::string& section);
// "Advert12" (any case) -> 12; nullopt for any other name.
std::optional<int> AdvertNumber(const std::string& section);

// A key of a pipe section of Tavrel.ini and how the library reads it.
enum class PipeKeyKind { Integer, Flag, Text };
struct PipeKeyRule {
  const char* Name;
  PipeKeyKind Kind;
  int Default;  // integers and flags
};
// The eighteen keys, in the order the library reads them.
const std::vector<PipeKeyRule>& PipeKeys();

// A section the library takes as a pipe: the first seven letters are "PipeSet" in any case.
bool IsPipeSectionName(std::string_view name);

// The known name nearest to `name` (case and one transposition forgiven), or "" when none is
// close enough to be a likely typing error.
std::string NearestName(std::string_view name, const std::vector<std::string>& known);

}  // namespace sptavrel::host
