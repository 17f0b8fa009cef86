// `smshost check` of Tavrel.ini: sections that are not pipes, unknown and repeated keys, values
// the library would read as their default, repeated PipeNo, sending pipes without carriers or
// gateway, and passwords still in the clear or not opening with this machine's key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/smshost/finding.h"

namespace sptavrel::host {

// A pipe that runs a worker, as the library reads it: what the gateway checks need.
struct WorkingPipe {
  std::string Section;
  int32_t PipeNo = 0;
  std::string Name, Address, User, Password;
  bool PasswordOpens = false;  // false: empty, or protected and not opening here
};

struct TavrelIniReport {
  Findings Found;
  std::vector<WorkingPipe> Pipes;
};

TavrelIniReport CheckTavrelIni(const std::string& path);

}  // namespace sptavrel::host
