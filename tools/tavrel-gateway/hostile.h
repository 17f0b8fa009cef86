// A gateway that misbehaves on purpose (--hostile MODE), for the tests that show that a broken or
// hostile gateway cannot harm the host: replies that never end or hardly move, and reply fields
// that carry line breaks, terminal escape sequences, bytes that are not UTF-8 or zero bytes.
#pragma once

#include <string>

namespace httplib {
struct Response;
}

namespace tavrel_sim {

enum class HostileMode {
  None,
  Huge,     // Send answers its reply and then 200 MiB more, in chunks, as fast as it can go
  Trickle,  // Send answers one byte every 100 ms and never ends (for ten minutes)
  Fields,   // every field of every reply ends in CR LF, a forged log line, ESC and C1 sequences
  BadUtf8,  // every field ends in bytes that are not UTF-8
  Nul,      // every field ends in a zero byte and more text
};
bool ParseHostileMode(const std::string& name, HostileMode* mode);

// What the field modes append to each reply field ("" in the other modes).
std::string FieldDecoration(HostileMode mode);
// A reference as the simulator handed it out: the text up to the first byte that none of its
// references hold (they are letters, digits and '-'), so a decorated one is still recognised
// in whatever form the client gives it back.
std::string Undecorated(const std::string& reference);
// Whether Send's replies are streamed (Huge, Trickle) instead of answered at once.
bool StreamsSendReplies(HostileMode mode);
// Sets `res` to stream `reply` the way the mode misbehaves. REQUIRES: StreamsSendReplies(mode).
void StreamReply(HostileMode mode, const std::string& reply, httplib::Response& res);

}  // namespace tavrel_sim
