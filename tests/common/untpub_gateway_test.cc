/*
 * Checks the digest, carrier bit, local address and network check helpers against fixed tables and
 * real loopback sockets. CheckNetwork is expected to give '1' for a success or redirect status,
 * '2' for an error status or a failed connection, and '3' when the environment reports no network.
 * GatewaySim plays an ordinary gateway, while RawHttpServer sends exact bytes, so that a test can
 * stop an answer halfway. Settings read from environment variables belong to the whole process, so
 * the tests change them through ScopedEnv, which restores them at the end of the scope.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "src/common/untpub.h"
#include "tests/fixtures/gateway_sim.h"
#include "tests/gateway/raw_http_server.h"

namespace sptavrel {
namespace {

using testing::GatewaySim;
using testing::RawHttpServer;

TEST(MD5Digest, MatchesTheRfc1321TestSuite) {
  struct Case {
    // A std::string, since one row holds zero bytes: built with its length 3 it keeps all of them,
    // while a plain literal would end at the first and give the digest of the empty text.
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string("\0a\0", 3), "5682091fe9ffa9e8d39c8142689d46fe"},  // bytes as they stand
      {"你好", "7eca689f0d3389d9dea66ae112e5cfd7"},
  };
  for (const Case& c : cases) EXPECT_EQ(TEncrypt::MD5Digest(c.text), c.digest) << c.text;
}

TEST(CarrierFlags, SetsBitKForEachChosenCarrier) {
  // Each argument is zero or the bit's own value, so 5 passes 1, 0 and 4. It must count only as
  // set or not set for the result to be 5 again.
  for (int bits = 0; bits < 8; ++bits) {
    EXPECT_EQ(TMobileMgr::CarrierFlags(bits & 1, bits & 2, bits & 4), bits);
  }
}

// 5 is binary 101, so kinds 0 and 2 are in it and 1 is not. Kinds 8 and -1 lie outside the byte
// and must give false, even with all its bits set.
TEST(HasCarrier, TestsTheBitOfTheKind) {
  struct Case {
    uint8_t flags;
    int kind;
    bool has;
  } cases[] = {
      {5, 0, true},  {5, 1, false}, {5, 2, true},    {8, 3, true},
      {7, 3, false}, {0, 0, false}, {255, 8, false}, {255, -1, false},
  };
  for (const Case& c : cases) {
    // Without the conversion to int, a uint8_t would be printed as a character.
    EXPECT_EQ(TMobileMgr::HasCarrier(c.flags, c.kind), c.has) << int{c.flags} << "/" << c.kind;
  }
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // A null value removes the variable for the scope.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change, because setenv and unsetenv may invalidate the
    // pointer that getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  // An empty old_ means the variable was not set, so it is removed again; one that was set to an
  // empty text gets that text back.
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

bool HasNonLoopbackIPv4() {
  ifaddrs* list = nullptr;
  // A failure here counts as no such interface, which skips the loopback check in the test below.
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    // An interface without an address has a null ifa_addr, so this is tested before the family is
    // read.
    found |= i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET &&
             (i->ifa_flags & IFF_UP) && !(i->ifa_flags & IFF_LOOPBACK);
  }
  freeifaddrs(list);
  return found;
}

TEST(GetLocalIP, TheEnvironmentOverridesTheAddress) {
  ScopedEnv ip("SPTAVREL_CLIENT_IP", " 10.1.2.3 ");
  EXPECT_EQ(TStringMgr::GetLocalIP(), "10.1.2.3");
}

TEST(GetLocalIP, IsADottedAddressOfAnInterfaceRatherThanLoopback) {
  // Clears the override, which would otherwise be returned in place of an interface's address.
  ScopedEnv ip("SPTAVREL_CLIENT_IP", nullptr);
  std::string address = TStringMgr::GetLocalIP();
  in_addr parsed{};
  ASSERT_EQ(inet_pton(AF_INET, address.c_str(), &parsed), 1) << address;
  // A machine with loopback alone may answer 127.x.x.x, so the prefix is checked only where
  // another IPv4 interface is up.
  if (HasNonLoopbackIPv4()) {
    EXPECT_NE(address.rfind("127.", 0), 0u) << address;
  }
}

TEST(CheckNetwork, AnswersOneTwoOrThreeForTheAddress) {
  GatewaySim sim({"--account", "u:p:1"});
  std::string bare = sim.Url().substr(std::string("http://").size());
  std::string closed =
      "http://127.0.0.1:" + std::to_string(RawHttpServer::ClosedPort()) + "/tavrel";
  struct Case {
    std::string address;
    char result;
  } cases[] = {
      {sim.Url(), '1'},
      {"  " + sim.Url() + "\t", '1'},  // blanks trimmed
      {bare, '1'},                     // http:// put in front
      {sim.Url() + "/missing", '2'},   // 404
      {closed, '2'},                   // refused
      {"https://" + bare, '2'},        // TLS against a plain HTTP port
  };
  for (const Case& c : cases) EXPECT_EQ(CheckNetwork(c.address), c.result) << c.address;
}

TEST(CheckNetwork, ARedirectCountsAsAnAnswerAndIsNotFollowed) {
  // The target is another port, so a client that followed the redirect would report on that port
  // instead of this answer.
  RawHttpServer server(
      "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/x\r\nContent-Length: 0\r\n"
      "Connection: close\r\n\r\n");
  EXPECT_EQ(CheckNetwork(server.Url()), '1');
  std::string request = server.Request();
  EXPECT_EQ(request.rfind("GET /base HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("User-Agent: InetURL:/1.0\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("Cache-Control: no-cache\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("Pragma: no-cache\r\n"), std::string::npos) << request;
}

// An address that answers its status line and then nothing more, or a body without end, still
// answers: a check that read on would wait for the rest until the time-out and give '2'.
TEST(CheckNetwork, ReadsTheStatusLineOnlyAndNeverTheBody) {
  ScopedEnv timeout("TAVREL_TIMEOUT_MS", "20000");
  // 200 MiB is 209715200 bytes, the Content-Length in the table below; change the two together.
  constexpr size_t kEndless = size_t{200} << 20;
  struct Case {
    const char* name;
    std::string response;
    testing::RawServerTail tail;
    char result;
  } cases[] = {
      {"status line, then silence", "HTTP/1.1 200 OK\r\n", {0, true}, '1'},
      {"a body without end",
       "HTTP/1.1 200 OK\r\nContent-Length: 209715200\r\n\r\n",
       {kEndless, true},
       '1'},
      {"an interim answer first",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 301 Moved\r\n",
       {0, true},
       '1'},
      {"not found", "HTTP/1.1 404 Not Found\r\n", {0, true}, '2'},
  };
  for (const Case& c : cases) {
    RawHttpServer server(c.response, c.tail);
    EXPECT_EQ(CheckNetwork(server.Url()), c.result) << c.name;
    // What was not read stays in the socket buffers: a few MiB on loopback.
    EXPECT_LT(server.FillerSent(), size_t{16} << 20) << c.name;
  }
}

TEST(CheckNetwork, NoNetworkAtAllGivesThreeWithoutARequest) {
  // A listening socket that never accepts: the kernel would queue any connection attempt.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so bind picks a free one and getsockname reads it back for the address
  // under test.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  VirtualEnv env(VirtualEnv::LocalTime(2026, 1, 1));
  // Loopback itself still works, so '3' can come only from what the environment reports.
  env.SetNetworkConnected(false);
  EnvWrapper wrapped(env);
  EXPECT_EQ(CheckNetwork("127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), wrapped), '3');
  // A waiting connection would make the listening socket readable. The zero time-out asks without
  // waiting, and it must be asked before the socket is closed.
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "a connection was attempted";
  close(fd);
}

}  // namespace
}  // namespace sptavrel
