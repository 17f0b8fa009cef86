// The library's own version and the lowest package dates it runs with, for the version check and
// for a host that reports them.
#pragma once

namespace sptavrel {

inline constexpr const char* kLibraryVersion = "1.0.5.626";
inline constexpr const char* kLowestSendDate = "20140626";
inline constexpr const char* kLowestUplinkDate = "20140529";

}  // namespace sptavrel
