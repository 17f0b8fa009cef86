#include <string>

#include "src/content/content.h"

namespace sptavrel {
namespace {

// End dates are "yyyy-mm-dd", so comparing the texts byte by byte orders them by day; an advert
// stays in use through its end date.
bool StillRunning(const TAdvertItem& advert, const std::string& today) {
  return advert.EndDate.empty() || advert.EndDate >= today;
}

}  // namespace

std::u16string ChooseAdvert(const std::vector<TAdvertItem>& adverts, int32_t room, Env& env) {
  if (room <= 0) return {};
  const std::string today = FormatDayDashed(env.Now());
  for (const TAdvertItem& advert : adverts) {
    if (advert.AdText.size() <= static_cast<size_t>(room) && StillRunning(advert, today)) {
      return advert.AdText;
    }
  }
  return {};
}

}  // namespace sptavrel
