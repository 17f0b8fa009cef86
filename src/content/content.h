// Message content preparation: segmentation, long-message advert, billing count, carrier.
// Lengths are UTF-16 code units of the UTF-8 text; a cut never splits a surrogate pair.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <sptavrel/host.h>

#include "platform/env/env.h"

namespace sptavrel {

struct TSMSInfo {
  bool AddAdvert = false;
  std::string AdvertText;
  void Clear() {
    AddAdvert = false;
    AdvertText.clear();
  }
};

std::vector<std::string> SplitContent(const TContentSettings& settings, std::string_view content,
                                      TSMSInfo& info, Env& env = DefaultEnv());
std::string AppendLongAdvert(const TContentSettings& settings, std::u16string_view content,
                             TSMSInfo& info, int32_t sign_length, Env& env = DefaultEnv());
int32_t LongSmsCount(const TContentSettings& settings, std::string_view content);
uint8_t GetMobileType(const TContentSettings& settings, std::string_view mobile);
std::u16string ChooseAdvert(const std::vector<TAdvertItem>& adverts, int32_t room,
                            Env& env = DefaultEnv());

}  // namespace sptavrel
