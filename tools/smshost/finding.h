// What `smshost check` (and `run`, at its start) reports: one line per finding.
#pragma once

#include <string>
#include <vector>

namespace sptavrel::host {

enum class Severity { Ok, Warning, Error };

struct Finding {
  Severity Level;
  std::string Text;
};
using Findings = std::vector<Finding>;

// "ok: ...", "warning: ...", "error: ...".
std::string Render(const Finding& finding);
bool HasError(const Findings& findings);
void Append(Findings& to, Findings more);

}  // namespace sptavrel::host
