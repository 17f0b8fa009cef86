#include "src/send/resend_gateways.h"

#include "src/contracts/pipe_gateway.h"

namespace sptavrel {

std::optional<Outcome> ResendGateways::Send(const SubmissionBegin& begin) {
  Pipe* pipe = Find(begin.PipeNo);
  if (pipe == nullptr || !pipe->SignedIn) return std::nullopt;
  return pipe->Link->Submit(*pipe->SignedIn, begin.Mobile, begin.Content);
}

ResendGateways::Pipe* ResendGateways::Find(int32_t pipe_no) {
  auto it = pipes_.find(pipe_no);
  if (it != pipes_.end()) return &it->second;
  Pipe& pipe = pipes_[pipe_no];
  pipe.Hold = TavrelConfig != nullptr ? TavrelConfig->Sets.HoldPipe(pipe_no) : nullptr;
  if (!pipe.Hold) return nullptr;
  pipe.Link = PipeGateway(*pipe.Hold->Item(), timeouts_);
  try {
    pipe.SignedIn = pipe.Link->SignIn();
  } catch (const std::exception&) {
    // Not signed in: its segments are archived as failed, as when the pipe is gone.
  }
  return &pipe;
}

}  // namespace sptavrel
