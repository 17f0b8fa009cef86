// The uplink package whose procedures the status worker and the version check call.
#pragma once

#include <string>

namespace sptavrel {

// "pkg_sms_up_base" for the host's selector "1", "pkg_sms_up" for anything else (also "").
inline std::string UplinkPackage(const std::string& uplink_selector) {
  return uplink_selector == "1" ? "pkg_sms_up_base" : "pkg_sms_up";
}

}  // namespace sptavrel
