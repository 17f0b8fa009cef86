// The advert step shared by both modes of message preparation.
#pragma once

#include <sptavrel/host.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/env/env.h"
#include "src/content/content.h"

namespace sptavrel {

// Chooses an advert for `room` code units (ChooseAdvert), records it in info.AdvertText and
// appends it to `text`; when none fits, info.AddAdvert becomes false. The caller decides whether
// an advert is wanted at all. Thread-safe: reads `adverts`, writes only `text` and `info`.
void AddAdvertTo(std::u16string& text, const std::vector<TAdvertItem>& adverts, int64_t room,
                 TSMSInfo& info, Env& env);

}  // namespace sptavrel
