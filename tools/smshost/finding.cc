/*
 * Formats findings as text lines, tells whether a list holds an error, and joins lists.
 */
#include "tools/smshost/finding.h"

#include <algorithm>

namespace sptavrel::host {

std::string Render(const Finding& f) {
  const char* level = f.Level == Severity::Error     ? "error"
                      : f.Level == Severity::Warning ? "warning"
                                                     : "ok";
  return std::string(level) + ": " + f.Text;
}

bool HasError(const Findings& findings) {
  return std::any_of(findings.begin(), findings.end(),
                     [](const Finding& f) { return f.Level == Severity::Error; });
}

// Takes the list by value so that its texts can be moved; the order within both lists is kept.
void Append(Findings& to, Findings more) {
  for (Finding& f : more) to.push_back(std::move(f));
}

}  // namespace sptavrel::host
