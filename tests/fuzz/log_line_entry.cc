// Arbitrary bytes as a log message: the text made safe is one line of visible characters within
// its length, changes nothing that was safe already, cuts only at a unit's end, and is what
// LogDetail writes to the file, as one line.
#include <sptavrel/host.h>

#include <string>
#include <vector>

#include "host/host_log.h"
#include "src/common/log_text.h"
#include "src/common/service_log.h"
#include "tests/fixtures/log_fixture.h"
#include "tests/fuzz/fuzz_entries.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/fuzz_scratch.h"

namespace sptavrel::fuzz {
namespace {

bool EndsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string CheckSafeText(const std::string& text, size_t max_bytes) {
  const std::string out = SafeLogText(text, max_bytes);
  if (out.size() > max_bytes) return "longer than its limit";
  if (testing::FirstUnsafeByte(out) != std::string::npos) return "a control or broken byte left";
  if (SafeLogText(out, max_bytes) != out) return "a safe text changed when made safe again";
  const std::string whole = SafeLogText(text, std::string::npos);
  if (whole.size() <= max_bytes) {
    if (out != whole) return "a text that fits was cut";
    if (whole.size() < text.size()) return "making safe dropped bytes";
    if (testing::FirstUnsafeByte(text) == std::string::npos && out != text)
      return "a safe text was changed";
    return "";
  }
  if (!EndsWith(out, kLogCutMarker)) return "a cut text lacks its marker";
  const std::string kept = out.substr(0, out.size() - kLogCutMarker.size());
  if (whole.compare(0, kept.size(), kept) != 0) return "the cut text is not the start of the whole";
  // Kept as long as the marker still fitted: no unit (an escape is at most 6 bytes) more would.
  if (kept.size() + kLogCutMarker.size() + 6 <= max_bytes) return "cut earlier than it had to";
  return "";
}

// The line LogDetail writes for the text: the stamp and the safe text, alone in the file.
std::string CheckWrittenLine(const std::string& text) {
  VirtualEnv env(VirtualEnv::LocalTime(2026, 12, 22, 12, 0, 1));
  const std::string folder = ScratchFolder() + "/log";
  TServiceLog log;
  host::OpenHostLog(log, {folder, true, true, 100}, env);
  LogDetail(&log, text, env);
  host::CloseHostLog(log);
  const std::string path = folder + "/SmsService.log";
  const std::string written = FileBytes(path);
  WriteFileBytes(path, "");
  const std::string stamp = "[2026-12-22 12:00:01] ";
  if (written != stamp + SafeLogText(text, kMaxLogLineBytes - stamp.size()) + "\r\n")
    return "LogDetail did not write the one safe line";
  return "";
}

}  // namespace

std::string LogLineEntry(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const size_t max_bytes =
      static_cast<size_t>(in.Range(static_cast<int32_t>(kLogCutMarker.size()), 600));
  const std::string text = in.Rest();
  if (std::string broken = CheckSafeText(text, max_bytes); !broken.empty()) return broken;
  if (std::string broken = CheckSafeText(text, kMaxLogLineBytes); !broken.empty()) return broken;
  return CheckWrittenLine(text);
}

}  // namespace sptavrel::fuzz
