// The lines `smshost run` logs first: versions, home and files, the pipes and their workers (a
// gateway address without its password), the client address the workers give the database.
#pragma once

#include <string>
#include <vector>

#include "tools/smshost/home.h"
#include "tools/smshost/host_settings.h"
#include "tools/smshost/pipe_plan.h"

namespace sptavrel::host {

// "smshost VERSION", as --version and the banner give it.
std::string ProgramVersion();
std::vector<std::string> BannerLines(const Home& home, const HostSettings& settings,
                                     const PipePlan& plan);

}  // namespace sptavrel::host
