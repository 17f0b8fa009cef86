// The client against gateways that misbehave on purpose: bodies past the size limit, replies that
// hardly move, and reply fields that carry controls, bytes that are not UTF-8 or zero bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/gateway_sim.h"
#include "tests/gateway/client_calls.h"
#include "tests/gateway/raw_http_server.h"

namespace sptavrel::testing {
namespace {

constexpr int32_t kReplyTooLarge = 5;
constexpr int32_t kTransport = 2;
constexpr char kUserDigest[] = "83878c91171338902e0fe0fb97a8c47a";  // MD5 of "p"

std::string WithLength(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// The body in chunks of 1000 bytes, so that no length is known before it ends.
std::string Chunked(const std::string& body) {
  std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  char size[16];
  for (size_t at = 0; at < body.size(); at += 1000) {
    std::string piece = body.substr(at, 1000);
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    out += size + piece + "\r\n";
  }
  return out + "0\r\n\r\n";
}

TEST(GatewayReplyLimit, ABodyOfTheLimitPassesAndOneByteMoreFailsTheCall) {
  struct Case {
    const char* name;
    const char* setting;  // TAVREL_MAX_REPLY_BYTES
    size_t bytes;
    bool chunked;
    bool passes;
    const char* limit;
  } cases[] = {
      {"default, length given", nullptr, 65536, false, true, "65536"},
      {"default, one byte more", nullptr, 65537, false, false, "65536"},
      {"default, chunked, one byte more", nullptr, 65537, true, false, "65536"},
      {"set, chunked", "100", 100, true, true, "100"},
      {"set, chunked, one byte more", "100", 101, true, false, "100"},
      {"set with blanks, length given", " 100 ", 101, false, false, "100"},
      {"zero is no limit to use", "0", 65537, false, false, "65536"},
      {"not a number", "lots", 65536, true, true, "65536"},
  };
  for (const Case& c : cases) {
    ScopedEnv limit("TAVREL_MAX_REPLY_BYTES", c.setting);
    std::string body(c.bytes, 'y');
    RawHttpServer server(c.chunked ? Chunked(body) : WithLength(body));
    Reply r;
    Answer a = CallSend(r, server.Url(), 1, "R", "138", "x");
    if (c.passes) {
      EXPECT_EQ(a.rc, 0) << c.name << ": " << a.text;
      EXPECT_EQ(a.text, body) << c.name;
    } else {
      EXPECT_EQ(a.rc, kReplyTooLarge) << c.name << ": " << a.text;
      EXPECT_NE(a.text.find(std::string("reply larger than ") + c.limit + " bytes"),
                std::string::npos)
          << c.name << ": " << a.text;
    }
  }
}

// A client that read on would wait for the body until the time-out and fail as a transport error.
TEST(GatewayReplyLimit, ALongerAnnouncedBodyIsRefusedBeforeAnyOfItIsRead) {
  ScopedEnv timeout("TAVREL_TIMEOUT_MS", "20000");
  RawHttpServer server("HTTP/1.1 200 OK\r\nContent-Length: 209715200\r\n\r\n", {0, true});
  Reply r;
  Answer a = CallGetInfo(r, server.Url(), "u", "p");
  EXPECT_EQ(a.rc, kReplyTooLarge) << a.text;
}

// Handles are kept between calls and the limit is set on one only when it changes: a limit
// lowered since the handle's last call must still refuse an announced body before reading it.
TEST(GatewayReplyLimit, ALimitLoweredBetweenCallsStillRefusesAnAnnouncedBodyUnread) {
  ScopedEnv timeout("TAVREL_TIMEOUT_MS", "20000");
  Reply r;
  {
    RawHttpServer first(WithLength("1;R;5"));
    ASSERT_EQ(CallGetInfo(r, first.Url(), "u", "p").rc, 0) << r.Utf8();
  }
  ScopedEnv limit("TAVREL_MAX_REPLY_BYTES", "100");
  RawHttpServer server("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", {0, true});
  Answer a = CallGetInfo(r, server.Url(), "u", "p");
  EXPECT_EQ(a.rc, kReplyTooLarge) << a.text;
}

TEST(GatewayReplyLimit, AnEndlessChunkedBodyIsNotReadOnPastTheLimit) {
  constexpr size_t kOffered = size_t{200} << 20;
  RawHttpServer server(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nC800000\r\n",  // one 200 MiB chunk
      {kOffered, false});
  Reply r;
  Answer a = CallGetStatus(r, server.Url(), 1, "R", "M");
  EXPECT_EQ(a.rc, kReplyTooLarge) << a.text;
  // What the client did not take stays in the socket buffers: a few MiB on loopback.
  EXPECT_LT(server.FillerSent(), size_t{16} << 20);
}

TEST(HostileGateway, AHugeSendReplyFailsTheCallAfterTheGatewayTookTheSegment) {
  GatewaySim sim({"--account", "u:p:10", "--hostile", "huge"});
  Reply r;
  EXPECT_EQ(CallGetInfo(r, sim.Url(), "u", kUserDigest).text, "1;REF1;10");
  Answer a = CallSend(r, sim.Url(), 1, "REF1", "138", "x");
  EXPECT_EQ(a.rc, kReplyTooLarge) << a.text;
  EXPECT_NE(a.text.find("reply larger than 65536 bytes"), std::string::npos) << a.text;
  EXPECT_NE(sim.Stats().find("\"segments\":1,"), std::string::npos) << sim.Stats();
}

TEST(HostileGateway, ATrickledReplyEndsAtTheTimeOut) {
  GatewaySim sim({"--account", "u:p:10", "--hostile", "trickle"});
  ScopedEnv timeout("TAVREL_TIMEOUT_MS", "500");
  Reply r;
  Answer a = CallSend(r, sim.Url(), 1, "REF1", "138", "x");
  EXPECT_EQ(a.rc, kTransport) << a.text;
  EXPECT_NE(a.text.find("Timeout"), std::string::npos) << a.text;
}

// Each field comes back as the gateway sent it (bytes that are not UTF-8 and zero bytes as
// U+FFFD), and the decorated references still reach their account and message.
TEST(HostileGateway, DecoratedFieldsComeBackWholeAndTheirReferencesStillWork) {
  struct Case {
    const char* mode;
    std::vector<std::string> pieces;  // in every decorated field
  } cases[] = {
      {"fields", {"\r\n[1999-01-01 00:00:00] smshost: queue drained", "\x1b[2J", "\xc2\x9b"}},
      {"badutf8", {"\xef\xbf\xbd(\xef\xbf\xbd"}},
      {"nul",
       {"\xef\xbf\xbd"
        "after the zero"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    GatewaySim sim({"--account", "u:p:10", "--hostile", c.mode, "--status-delay-ms", "0"});
    Reply r;
    Answer info = CallGetInfo(r, sim.Url(), "u", kUserDigest);
    Answer accepted =
        CallSend(r, sim.Url(), 1, info.text.substr(2, info.text.find(';', 2) - 2), "138", "one");
    Answer rejected = CallSend(r, sim.Url(), 1, "REF1", "138", "two");
    Answer status = CallGetStatus(r, sim.Url(), 1, "REF1", ReferenceOf(accepted.text));
    EXPECT_EQ(info.text.rfind("1;REF1", 0), 0u) << info.text;
    EXPECT_EQ(accepted.text.rfind("success;0;", 0), 0u) << accepted.text;
    EXPECT_EQ(rejected.text.rfind("fail;rejected by the gateway", 0), 0u) << rejected.text;
    EXPECT_EQ(status.text.rfind("1;UNDELIV", 0), 0u) << status.text;
    for (const Answer* a : {&info, &accepted, &rejected, &status}) {
      EXPECT_EQ(a->rc, 0) << a->text;
      for (const std::string& piece : c.pieces)
        EXPECT_NE(a->text.find(piece), std::string::npos) << a->text;
    }
  }
}

}  // namespace
}  // namespace sptavrel::testing
