/*
 * Turns successive readings of the per-pipe counts into one line of text. Each rate is the growth
 * since the previous call, so the same object has to serve the whole run.
 */
#include "tools/smshost/status_line.h"

#include <cstdio>

namespace sptavrel::host {

std::string StatusLine::Next(const CountsByPipe& counts, SteadyTime now,
                             const std::map<int32_t, Waiting>& waiting) {
  double seconds = first_ ? 0 : std::chrono::duration<double>(now - last_).count();
  std::string line;
  for (const auto& [pipe, c] : counts) {
    // Sent includes the failed rows. Growth from 100 to 130 in 10 s gives 3.0; the first call, or
    // no time passed, gives 0 instead of a division by zero.
    double rate = seconds > 0 ? (c.Sent - last_archived_[pipe]) / seconds : 0;
    char part[160];
    std::snprintf(part, sizeof part, "%spipe %d: sent %lld, failed %lld, queued %lld, %.1f seg/s",
                  line.empty() ? "" : " | ", pipe, static_cast<long long>(c.Sent - c.Failed),
                  static_cast<long long>(c.Failed), static_cast<long long>(c.Queued), rate);
    line += part;
    if (auto w = waiting.find(pipe); w != waiting.end())
      line += ", waits for its gateway since " + w->second.Since + " (" + w->second.Cause + ")";
    last_archived_[pipe] = c.Sent;
  }
  last_ = now;
  first_ = false;
  return line.empty() ? "no message queued or sent yet" : line;
}

}  // namespace sptavrel::host
