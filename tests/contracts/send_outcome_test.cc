// What became of a Send, from how the call ended: every case a gateway or a network can make,
// and the one outcome each gets.
#include "src/contracts/send_outcome.h"

#include <gtest/gtest.h>

#include "gateway/tavrel_webservice.h"

namespace sptavrel {
namespace {

using K = Outcome::Kind;
using std::chrono::milliseconds;

// Builds the record of an ended call. By default the request was sent, there is no HTTP status,
// and -1 says that the gateway named no waiting time.
GatewayCall Call(int32_t code, std::string text, int32_t http = 0, int32_t retry_after = -1,
                 bool sent = true) {
  GatewayCall c;
  c.Code = code;
  c.Text = std::move(text);
  c.HttpStatus = http;
  c.RetryAfterSeconds = retry_after;
  c.RequestSent = sent;
  return c;
}

TEST(SendOutcomeTest, EachWayACallEndsHasOneOutcome) {
  // The bound is the longest wait for a reply. A call without a reply that took the full bound is
  // worded as a time-out, "no reply within 10 s"; one that ended after 30 ms keeps the library's
  // own text.
  const milliseconds bound(10000), quick(30);
  // What matters is whether the gateway may have acted on the message. The same internal error is
  // Unavailable when nothing was sent, but Unknown once the request had gone out. An HTTP error
  // status settles the outcome although the request was sent: 429, 500, 502, 503 and 504 give
  // Unavailable, 404 gives Rejected.
  const struct {
    const char* name;
    GatewayCall call;
    milliseconds elapsed;
    K kind;
    const char* cause;
    // Seconds to wait as passed on, at most 300: a wish for 3600 becomes 300, while 4 stays 4.
    int32_t retry_after;
  } cases[] = {
      {"accepted", Call(0, "success;0;R1"), quick, K::Accepted, "", -1},
      {"refused", Call(0, "fail;no balance"), quick, K::Rejected, "no balance", -1},
      {"no success", Call(0, "denied"), quick, K::Rejected, "denied", -1},
      {"held", Call(0, "hold;rate"), quick, K::Held, "rate", -1},
      {"refused connection", Call(TAVREL_NOT_CONNECTED, "refused", 0, -1, false), quick,
       K::Unavailable, "refused", -1},
      {"bad address", Call(TAVREL_BAD_ADDRESS, "no scheme", 0, -1, false), quick, K::Unavailable,
       "no scheme", -1},
      {"503 with Retry-After", Call(TAVREL_HTTP_STATUS, "HTTP 503", 503, 4), quick, K::Unavailable,
       "HTTP 503", 4},
      {"429 asking for an hour", Call(TAVREL_HTTP_STATUS, "HTTP 429", 429, 3600), quick,
       K::Unavailable, "HTTP 429", 300},
      {"502", Call(TAVREL_HTTP_STATUS, "HTTP 502", 502), quick, K::Unavailable, "HTTP 502", -1},
      {"504", Call(TAVREL_HTTP_STATUS, "HTTP 504", 504), quick, K::Unavailable, "HTTP 504", -1},
      {"500", Call(TAVREL_HTTP_STATUS, "HTTP 500", 500), quick, K::Unavailable, "HTTP 500", -1},
      {"404", Call(TAVREL_HTTP_STATUS, "HTTP 404", 404), quick, K::Rejected, "HTTP 404", -1},
      {"time-out after the write", Call(TAVREL_NO_REPLY, "Timeout was reached"), bound, K::Unknown,
       "outcome unknown: no reply within 10 s", -1},
      {"reset after the write", Call(TAVREL_NO_REPLY, "Connection reset"), quick, K::Unknown,
       "outcome unknown: Connection reset", -1},
      {"reply too large", Call(TAVREL_REPLY_TOO_LARGE, "reply larger than 65536 bytes", 200), quick,
       K::Unknown, "outcome unknown: reply larger than 65536 bytes", -1},
      {"internal, nothing sent", Call(TAVREL_INTERNAL, "no memory", 0, -1, false), quick,
       K::Unavailable, "no memory", -1},
      {"internal, sent", Call(TAVREL_INTERNAL, "no memory"), quick, K::Unknown,
       "outcome unknown: no memory", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = OutcomeOfSend(c.call, c.elapsed, bound);
    EXPECT_EQ(o.What, c.kind);
    EXPECT_EQ(o.Cause, c.cause);
    EXPECT_EQ(o.RetryAfterSeconds, c.retry_after);
    // NoReply is set for every code but 0, so an HTTP error status counts as no reply as well.
    EXPECT_EQ(o.NoReply, c.call.Code != 0);
  }
}

}  // namespace
}  // namespace sptavrel
