// Text builders and fixed settings shared by the content tests.
#pragma once

#include <sptavrel/host.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/env/env.h"
#include "src/content/content.h"

namespace sptavrel::testing {

// `count` Chinese characters, none of them a break character, each one UTF-16 unit: the
// characters at positions `from`, from + 1, ... of a repeating sentence, so that
// Han(a + b) == Han(a) + Han(b, a).
inline std::string Han(size_t count, size_t from = 0) {
  static constexpr std::string_view kChars[] = {"短", "信", "内", "容", "测", "试", "通", "知"};
  std::string out;
  for (size_t i = from; i < from + count; ++i) out += kChars[i % 8];
  return out;
}

inline std::string Repeat(std::string_view piece, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// A day fixed for every date-dependent test: adverts end "yesterday", "today" or "tomorrow".
inline constexpr const char* kYesterday = "2026-12-21";
inline constexpr const char* kToday = "2026-12-22";
inline constexpr const char* kTomorrow = "2026-12-23";
inline TimePoint FixedDay() { return VirtualEnv::LocalTime(2026, 12, 22, 9, 30); }

inline TContentSettings NormalSettings(int32_t segment_length = 70, bool exact_cut = false) {
  TContentSettings settings;
  settings.SegmentLength = segment_length;
  settings.ExactCut = exact_cut;
  return settings;
}

inline TContentSettings WithAdverts(std::vector<TAdvertItem> adverts) {
  TContentSettings settings;
  settings.Adverts = std::move(adverts);
  return settings;
}

// The record a send worker hands over for a message whose advert is wanted.
inline TSMSInfo WantingAdvert() {
  TSMSInfo info;
  info.AddAdvert = true;
  return info;
}

}  // namespace sptavrel::testing
