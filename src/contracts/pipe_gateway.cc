/*
 * Builds a TavrelGateway around a callback that holds the pipe by reference, so the gateway itself
 * stores no copy of the credentials.
 */
#include "src/contracts/pipe_gateway.h"

#include "src/contracts/tavrel_gateway.h"

namespace sptavrel {

std::unique_ptr<Gateway> PipeGateway(const TTavrelSetItem& pipe, GatewayTimeouts timeouts) {
  return std::make_unique<TavrelGateway>(
      [&pipe] {
        return GatewayCredentials{pipe.DownWebAddresss.get(), pipe.UserName.get(),
                                  pipe.Password.get()};
      },
      timeouts);
}

}  // namespace sptavrel
