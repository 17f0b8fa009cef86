// smshost's exit codes: its own outcomes below 10, sysexits-style codes for what goes wrong
// before any work starts. A service manager is told not to restart on 2, 64 and 78.
#pragma once

namespace sptavrel::host {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // workers ended before the work was done; check found errors
inline constexpr int kExitOldPackages = 2;  // the database packages are too old
inline constexpr int kExitTimeout = 3;      // run --timeout passed
inline constexpr int kExitUsage = 64;       // command line refused
inline constexpr int kExitDataError = 65;   // input refused (enqueue)
inline constexpr int kExitNoInput = 66;     // an input file that cannot be read
inline constexpr int kExitNoDatabase = 69;  // the database cannot be reached
inline constexpr int kExitConfig = 78;      // a bad smshost.ini value
inline constexpr int kExitInterrupted = 130;

}  // namespace sptavrel::host
