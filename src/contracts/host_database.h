// Values of the host database contract that the send side writes and the status side and the
// host read back: they meet only through these, so they are declared once.
#pragma once

#include <cstdint>
#include <string>

namespace sptavrel {

// The host's pipe number for this channel; the configured pipes are its child pipes.
inline constexpr const char* kChannelPipe = "44";
// The report code that marks an accepted segment as waiting for its delivery status.
inline constexpr const char* kWaitingReportCode = "-99999-";
// The channel an INSERT into the queue notifies for the rows of one child pipe (the trigger of
// db/060_queue_wakeup.sql), once per statement, its payload the statement's row count.
inline std::string QueueChannel(int32_t pipe_no) {
  return "sptavrel_queue_" + std::to_string(pipe_no);
}

}  // namespace sptavrel
