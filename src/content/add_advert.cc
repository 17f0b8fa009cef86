#include "src/content/add_advert.h"

#include <algorithm>

#include "platform/text/text.h"

namespace sptavrel {

void AddAdvertTo(std::u16string& text, const std::vector<TAdvertItem>& adverts, int64_t room,
                 TSMSInfo& info, Env& env) {
  // A room past 32 bits (a sign length far out of range) still means "anything fits".
  const auto bounded = static_cast<int32_t>(std::clamp<int64_t>(room, INT32_MIN, INT32_MAX));
  const std::u16string advert = ChooseAdvert(adverts, bounded, env);
  info.AdvertText = text::Utf16ToUtf8(advert);
  text += advert;
  if (info.AdvertText.empty()) info.AddAdvert = false;
}

}  // namespace sptavrel
