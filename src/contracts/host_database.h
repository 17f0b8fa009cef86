// Values of the host database contract that the send side writes and the status side and the
// host read back: they meet only through these, so they are declared once.
#pragma once

namespace sptavrel {

// The host's pipe number for this channel; the configured pipes are its child pipes.
inline constexpr const char* kChannelPipe = "44";
// The report code that marks an accepted segment as waiting for its delivery status.
inline constexpr const char* kWaitingReportCode = "-99999-";

}  // namespace sptavrel
