// Settings and texts drawn from the bytes: the content operations never fail, every segment is
// whole UTF-8 that fits its window, and taking off the numbering prefixes and the advert gives back
// exactly the text.
#include <sptavrel/host.h>

#include <string>
#include <vector>

#include "platform/env/env.h"
#include "platform/text/text.h"
#include "src/content/content.h"
#include "tests/fuzz/fuzz_entries.h"
#include "tests/fuzz/fuzz_input.h"

namespace sptavrel::fuzz {
namespace {

// One input decoded once. Both content checks read the same Draw and each starts its own TSMSInfo
// from add_advert, so a result flag left by one check can't leak into the other.
struct Draw {
  TContentSettings settings;
  bool add_advert = false;
  int32_t sign_length = 0;
  std::string mobile;
  std::string content;
};

// Picks a fixed day around the entry's clock, no date, or up to 12 raw bytes. An exhausted input
// reads as byte 0 and so gets the empty date.
std::string EndDate(FuzzInput& in) {
  switch (in.Byte() % 5) {
    case 0:
      return "";
    case 1:
      return "2026-12-21";
    case 2:
      return "2026-12-22";  // the day the entry runs on
    case 3:
      return "2026-12-23";
    default:
      return in.Text(12);
  }
}

// The order of the draws is the format of the stored inputs: adding, removing or moving one makes
// the existing seeds decode to other settings. The content comes last because Rest takes whatever
// remains.
Draw DrawAll(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  Draw d;
  // Zero and negative lengths are in range, so the uncut branch of CheckSplit is reached as well.
  d.settings.SegmentLength = in.Range(-3, 160);
  d.settings.ExactCut = in.Bool();
  d.settings.Numbering = in.Bool();
  d.settings.NumberingPattern = text::Utf8ToUtf16(in.Text(10));
  // The braced initializer is evaluated left to right, so the advert text takes its bytes before
  // the end date does.
  for (int n = in.Range(0, 3); n > 0; --n)
    d.settings.Adverts.push_back({text::Utf8ToUtf16(in.Text(60)), EndDate(in)});
  d.settings.MobilePrefixes = in.Text(40);
  d.settings.UnicomPrefixes = in.Text(40);
  d.settings.TelecomPrefixes = in.Text(40);
  d.add_advert = in.Bool();
  d.sign_length = in.Range(-5, 80);
  d.mobile = in.Text(16);
  d.content = in.Rest();
  return d;
}

// The text the operations see: invalid bytes are read as U+FFFD.
std::string Normal(const std::string& s) { return text::Utf16ToUtf8(text::Utf8ToUtf16(s)); }
// The round trip changes a string only if it held invalid bytes, so a segment cut inside a
// character comes back different.
bool WholeUtf8(const std::string& s) { return Normal(s) == s; }

bool StartsWith(const std::string& s, const std::string& head) {
  return s.compare(0, head.size(), head) == 0;
}
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// `lower` must be an ASCII lowercase letter, since the capital is computed from it. The
// replacements used here are digits, so no later pass rewrites what an earlier one put in: "(m/N)"
// for the first of 3 segments becomes "(1/3)".
std::string ReplaceNoCase(const std::string& s, char lower, const std::string& by) {
  return text::ReplaceAll(text::ReplaceAll(s, std::string(1, lower), by),
                          std::string(1, static_cast<char>(lower - 'a' + 'A')), by);
}

bool IsAdvertText(const TContentSettings& settings, const std::string& advert) {
  for (const TAdvertItem& a : settings.Adverts)
    if (text::Utf16ToUtf8(a.AdText) == advert) return true;
  return false;
}

// Units of text one segment may carry. The pattern is counted as written, and only when the text
// exceeds SegmentLength: with length 70 and a 5-unit pattern, 100 units give 65 but 60 units give
// 70. The result can be zero or negative.
int64_t Window(const TContentSettings& s, size_t units) {
  const bool numbered = s.Numbering && !s.NumberingPattern.empty();
  return s.SegmentLength - (numbered && static_cast<int64_t>(units) > s.SegmentLength
                                ? static_cast<int64_t>(s.NumberingPattern.size())
                                : 0);
}

// A window of one unit takes a whole surrogate pair to make progress.
bool Fits(const std::string& body, int64_t window) {
  const size_t units = text::Utf16Length(body);
  return static_cast<int64_t>(units) <= window ||
         (window == 1 && units == 2 && text::CharCount(body) == 1);
}

// Takes the numbering prefixes and the advert off the segments; "" when they are as promised.
std::string StripSegments(const Draw& d, const TSMSInfo& info, std::vector<std::string>& segs) {
  const TContentSettings& s = d.settings;
  // A lone segment is expected without a prefix, so numbering is taken off only from two segments
  // up.
  if (s.Numbering && !s.NumberingPattern.empty() && segs.size() >= 2) {
    const std::string pattern = text::Utf16ToUtf8(s.NumberingPattern);
    for (size_t i = 0; i < segs.size(); ++i) {
      const std::string prefix = ReplaceNoCase(ReplaceNoCase(pattern, 'm', std::to_string(i + 1)),
                                               'n', std::to_string(segs.size()));
      if (!StartsWith(segs[i], prefix)) return "a segment lacks its numbering prefix";
      segs[i].erase(0, prefix.size());
    }
  }
  if (!d.add_advert && (info.AddAdvert || !info.AdvertText.empty()))
    return "an advert was added that nobody wanted";
  // A window of one unit can end on a surrogate pair, so no rest is left to carry an advert and
  // the wish stays as it was.
  const bool wish_kept = Window(s, text::Utf16Length(Normal(d.content))) == 1 && info.AddAdvert;
  // On return AddAdvert no longer states a wish but a result: true exactly when AdvertText is
  // filled.
  if (!wish_kept && info.AddAdvert != !info.AdvertText.empty())
    return "the advert flag does not say what was added";
  if (!info.AdvertText.empty()) {
    if (!IsAdvertText(s, info.AdvertText)) return "the advert added is none of the adverts";
    if (!EndsWith(segs.back(), info.AdvertText)) return "the advert is not at the end";
    // Taken off so that the caller can join the segments and compare them with the plain text.
    segs.back().erase(segs.back().size() - info.AdvertText.size());
  }
  return "";
}

// Rebuilds the text from what SplitContent returned and compares. Lengths and the expected text
// use the normalized content, because invalid bytes may change the count of units.
std::string CheckSplit(const Draw& d, Env& env) {
  TSMSInfo info;
  info.AddAdvert = d.add_advert;
  std::vector<std::string> segs = SplitContent(d.settings, d.content, info, env);
  const std::string text = Normal(d.content);
  const int64_t window = Window(d.settings, text::Utf16Length(text));
  // No usable window means the text comes back whole, even an empty one as a single empty segment.
  // An empty text with a usable window gives no segments at all.
  if (window <= 0 || text.empty()) {
    const std::vector<std::string> want =
        window <= 0 ? std::vector<std::string>{text} : std::vector<std::string>{};
    if (segs != want) return "an uncut text is not its own single segment";
    return info.AddAdvert == d.add_advert && info.AdvertText.empty() ? ""
                                                                     : "an uncut text touched info";
  }
  for (const std::string& seg : segs)
    if (!WholeUtf8(seg)) return "a segment is not whole UTF-8";
  // StripSegments edits segs in place, so the loop below sees bodies only. The UTF-8 check comes
  // first because it is meant for the segments as returned.
  if (std::string broken = StripSegments(d, info, segs); !broken.empty()) return broken;
  std::string joined;
  for (size_t i = 0; i < segs.size(); ++i) {
    // The advert counts against the last segment's window but stays out of the joined text.
    const std::string body = segs[i] + (i + 1 == segs.size() ? info.AdvertText : "");
    if (!Fits(body, window)) return "a segment is longer than its window";
    // The advert is already off here, so a last segment that held nothing else fails too.
    if (segs[i].empty()) return "an empty segment";
    joined += segs[i];
  }
  return joined == text ? "" : "the segments do not give back the text";
}

// Units left for an advert after the text and a signature of `sign` units. With sign 5, 60 units
// leave 70 - 60 - 5 = 5, and 100 units leave 67 - 33 - 5 = 29. At 66 units the second form applies
// and gives -4, which means no room.
int64_t LongRoom(size_t len, int32_t sign) {
  const int64_t n = static_cast<int64_t>(len);
  return n <= 70 - sign ? 70 - n - sign : 67 - n % 67 - sign;
}

std::string CheckLong(const Draw& d, Env& env) {
  TSMSInfo info;
  info.AddAdvert = d.add_advert;
  const std::u16string wide = text::Utf8ToUtf16(d.content);
  const std::string out = AppendLongAdvert(d.settings, wide, info, d.sign_length, env);
  const std::string text = Normal(d.content);
  if (out != text + info.AdvertText) return "the long text is not the text and its advert";
  const int64_t room = LongRoom(wide.size(), d.sign_length);
  // Without room the wish must come back unchanged, whereas with room the flag has to turn into
  // the result. Room alone does not promise an advert: with none drawn, the flag must become
  // false.
  if (!d.add_advert || room <= 0) {
    if (info.AddAdvert != d.add_advert || !info.AdvertText.empty())
      return "a long text without room or wish got an advert";
  } else {
    if (info.AddAdvert != !info.AdvertText.empty()) return "long advert flag is wrong";
    if (static_cast<int64_t>(text::Utf16Length(info.AdvertText)) > room)
      return "a long advert is longer than its room";
    if (!info.AdvertText.empty() && !IsAdvertText(d.settings, info.AdvertText))
      return "the long advert is none of the adverts";
  }
  const int64_t len = static_cast<int64_t>(text::Utf16Length(out));
  // Rounds up: 71 units give 137 / 67 = 2 pieces, 134 still give 2, and 135 give 3.
  const int64_t pieces = len <= 70 ? 1 : (len + 66) / 67;
  return LongSmsCount(d.settings, out) == pieces ? "" : "billing count is wrong";
}

// A plain substring search, not a match of whole list items: "13" is found in "138,139".
bool InList(const std::string& list, const std::string& prefix) {
  return list.find(prefix) != std::string::npos;
}

// The range check comes before the ASCII filter, so numbers with other bytes are still held to
// kinds 0 to 3.
std::string CheckCarrier(const Draw& d) {
  const uint8_t kind = GetMobileType(d.settings, d.mobile);
  if (kind > 3) return "carrier kind out of range";
  for (unsigned char c : d.mobile)
    if (c >= 0x80) return "";  // the oracle below counts ASCII characters only
  const TContentSettings& s = d.settings;
  const std::string lists[] = {s.MobilePrefixes, s.UnicomPrefixes, s.TelecomPrefixes};
  uint8_t want = 3;
  for (size_t len : {3, 4}) {
    // The first list that matches wins, and its index is the kind: "139" in both the first and the
    // third list gives 0. An empty number, or one found nowhere, stays 3.
    for (uint8_t k = 0; k < 3 && want == 3 && !d.mobile.empty(); ++k)
      if (InList(lists[k], d.mobile.substr(0, len))) want = k;
  }
  return kind == want ? "" : "carrier kind against the prefix lists";
}

}  // namespace

std::string ContentEntry(const uint8_t* data, size_t size) {
  const Draw d = DrawAll(data, size);
  // A fixed clock keeps replays repeatable. The dates in EndDate lie one day before, on and one
  // day after this day, so change them together.
  VirtualEnv env(VirtualEnv::LocalTime(2026, 12, 22, 12, 0));
  if (std::string broken = CheckSplit(d, env); !broken.empty()) return broken;
  if (std::string broken = CheckLong(d, env); !broken.empty()) return broken;
  return CheckCarrier(d);
}

}  // namespace sptavrel::fuzz
