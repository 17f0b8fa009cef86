// The gateway a pipe's settings choose. There is one kind today, Tavrel over HTTP; a pipe that
// named another protocol would get its own Gateway here, and nothing above would change.
#pragma once

#include <memory>

#include "src/config/tavrel_config.h"
#include "src/contracts/gateway.h"

namespace sptavrel {

// The gateway of `pipe`, whose address, user and password are read at every call. REQUIRES:
// `pipe` outlives the gateway (a worker holds its pipe for its whole run).
std::unique_ptr<Gateway> PipeGateway(const TTavrelSetItem& pipe, GatewayTimeouts timeouts);

}  // namespace sptavrel
