/*
 * Deletes dated log files by the day in their names, not by their modification time. Days written
 * yyyymmdd sort as text in date order, so a plain string comparison with the oldest kept day
 * decides, and a name without such a stamp is left alone.
 */
#include "host/log_retention.h"

#include <cctype>
#include <ctime>
#include <filesystem>

namespace sptavrel::host {
namespace {

// "yyyymmdd" of the dated file name, or "" for any other name.
std::string DayOf(const std::string& name) {
  const std::string prefix = "SmsService_", suffix = ".log";
  if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return {};
  std::string stamp = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  // 8 digits are a day alone, 17 a day with its time to the millisecond.
  if (stamp.size() != 8 && stamp.size() != 17) return {};
  for (char c : stamp)
    if (!std::isdigit(static_cast<unsigned char>(c))) return {};
  return stamp.substr(0, 8);
}

}  // namespace

std::string LocalDay(TimePoint t) {
  std::time_t secs = Clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
  return buf;
}

int RemoveOldLogFiles(const std::string& folder, int keep_days, TimePoint now) {
  if (keep_days <= 0) return 0;
  // With keep_days 1, yesterday's file stays and the one before it goes.
  std::string oldest_kept = LocalDay(now - std::chrono::hours(24) * keep_days);
  int removed = 0;
  std::error_code ec;
  // A folder that cannot be opened gives an empty iteration, so the result is 0.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::string day = DayOf(entry.path().filename().string());
    std::error_code remove_ec;
    if (!day.empty() && day < oldest_kept && entry.is_regular_file(remove_ec) &&
        std::filesystem::remove(entry.path(), remove_ec))
      ++removed;
  }
  return removed;
}

}  // namespace sptavrel::host
