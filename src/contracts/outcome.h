// What became of one submission of a segment to the gateway, decided once, where the call ends
// (send_outcome.h and gateway_replies.h): the send path, its journal and its archive record act
// on the outcome, never on the reply's text.
#pragma once

#include <cstdint>
#include <string>

namespace sptavrel {

struct Outcome {
  enum class Kind : uint8_t {
    Accepted = 1,  // the gateway took the segment: it costs money and reaches a phone
    Rejected = 2,  // the gateway refused it, or the call failed without a reply
    Held = 3,      // the account cannot send now: nothing was sent, nothing refused
    // Nothing was delivered: no connection, or the gateway said "not now" (502, 503, 504, 429,
    // and 500 for a while). The segment goes out once the gateway answers again.
    Unavailable = 4,
    // The request was written and no reply came: it may have reached a phone. Archived as failed
    // and never sent again (unless the operator chose InDoubtResend).
    Unknown = 5,
  };
  Kind What = Kind::Rejected;
  std::string Reference;  // Accepted: the gateway's message reference
  std::string Cause;      // all but Accepted: the gateway's cause, or what the call met
  std::string Reply;      // the reply as the gateway gave it, or the failure's text: for the log
  bool NoReply = false;   // the call failed before any reply came: Reply is the failure's text
  // Of a failed call, as the client library told it: its result (TAVREL_* of
  // gateway/tavrel_webservice.h), the answer's HTTP status (0: none came) and its Retry-After
  // in seconds (-1: none).
  int32_t CallCode = 0;
  int32_t HttpStatus = 0;
  int32_t RetryAfterSeconds = -1;

  bool Accepted() const { return What == Kind::Accepted; }
  bool Held() const { return What == Kind::Held; }
  bool Unavailable() const { return What == Kind::Unavailable; }
  bool Unknown() const { return What == Kind::Unknown; }
  // Whether the segment gets an archive record: the gateway took it, refused it, or may have.
  bool Recorded() const { return !Held() && !Unavailable(); }
};

}  // namespace sptavrel
