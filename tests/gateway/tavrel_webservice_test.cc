/*
 * Calls the client library over real HTTP and compares what it returns with what the other side
 * received. Most tests talk to a GatewaySim, whose counters and last bodies show the effect of a
 * call; those about exact bytes use a RawHttpServer with a fixed response. Return code 0 means
 * that the gateway answered, even if the text is a refusal. The other codes here are 1 for
 * arguments that cannot be used, 2 for no answer and 3 for an HTTP status that is not a success,
 * each with its cause in the reply text.
 */
#include "gateway/tavrel_webservice.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/text.h"
#include "tests/fixtures/gateway_sim.h"
#include "tests/fixtures/scratch_dir.h"
#include "tests/gateway/client_calls.h"
#include "tests/gateway/raw_http_server.h"

namespace sptavrel::testing {
namespace {

using text::Utf16ToUtf8;
using text::Utf8ToUtf16;

constexpr char kPass1Digest[] = "a722c63db8ec8625af6cf71cb8c2d939";  // MD5 of "pass1"

// Each test gets a simulator of its own, so balances and counters start afresh. Accounts are
// numbered by their place: user1 is 1 with REF1 and five messages to spend, user2 is 2 with REF2
// and none. A status delay of 0 makes the final status available at once, and every second message
// is reported as failed.
class GatewayClientTest : public ::testing::Test {
 protected:
  GatewaySim sim_{{"--account", "user1:pass1:5", "--account", "user2:pw:0", "--status-delay-ms",
                   "0", "--fail-status-every", "2"}};
  Reply reply_;
};

// The three fields are the account's number, its reference and its balance.
TEST_F(GatewayClientTest, GetInfoAnswersTheAccountFieldsForTheRightDigest) {
  Answer a = CallGetInfo(reply_, sim_.Url(), "user1", kPass1Digest);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.text, "1;REF1;5");
}

// Return code 0 does not tell a wrong digest from a right one; the missing semicolon does, since
// an answer with fields has two.
TEST_F(GatewayClientTest, GetInfoAnswersAnErrorTextWithoutSemicolonForAWrongDigest) {
  Answer a = CallGetInfo(reply_, sim_.Url(), "user1", "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.text.find(';'), std::string::npos) << a.text;
  EXPECT_FALSE(a.text.empty());
}

// Two sends to the same mobile from the same account still get references of their own, and the
// balance goes from 5 to 3.
TEST_F(GatewayClientTest, SendAcceptsWithDistinctReferencesAndSpendsTheBalance) {
  Answer first = CallSend(reply_, sim_.Url(), 1, "REF1", "13800138000", "one");
  Answer second = CallSend(reply_, sim_.Url(), 1, "REF1", "13800138000", "two");
  ASSERT_EQ(first.rc, 0);
  ASSERT_EQ(second.rc, 0);
  EXPECT_EQ(first.text.rfind("success;", 0), 0u) << first.text;
  EXPECT_NE(ReferenceOf(first.text), ReferenceOf(second.text));
  EXPECT_EQ(CallGetInfo(reply_, sim_.Url(), "user1", kPass1Digest).text, "1;REF1;3");
}

TEST_F(GatewayClientTest, SendFailsForAnUnknownAccountAndHoldsAnAccountWithoutBalance) {
  EXPECT_EQ(CallSend(reply_, sim_.Url(), 9, "REF9", "138", "x").text, "fail;unknown account");
  // Account 1 exists, but REF2 belongs to account 2: number and reference must fit together.
  EXPECT_EQ(CallSend(reply_, sim_.Url(), 1, "REF2", "138", "x").text, "fail;unknown account");
  EXPECT_EQ(CallSend(reply_, sim_.Url(), 2, "REF2", "138", "x").text, "hold;insufficient balance");
  // "pw" is the password of user2, not a user, so the field is reported as missing.
  EXPECT_EQ(sim_.AccountField("pw", "held"), "missing") << "accounts are found by user";
  EXPECT_EQ(sim_.AccountField("user2", "held"), "1");
  EXPECT_EQ(sim_.AccountField("user2", "segments"), "0");
  EXPECT_EQ(sim_.Total("rejected"), "0") << "a hold is not a refusal of the message";
}

// The operator tops the account up at run time: the next send goes out.
TEST_F(GatewayClientTest, ABalanceRaisedThroughTheControlEndpointLetsTheAccountSendAgain) {
  // A balance of 1 pays for one message: the first send succeeds and the second is held again.
  sim_.SetBalance("user2", 1);
  EXPECT_EQ(CallSend(reply_, sim_.Url(), 2, "REF2", "138", "x").text.rfind("success;", 0), 0u);
  EXPECT_EQ(CallSend(reply_, sim_.Url(), 2, "REF2", "138", "y").text, "hold;insufficient balance");
  // "x" is not the digest of the password, yet the call counts in getInfoCalls below.
  EXPECT_EQ(CallGetInfo(reply_, sim_.Url(), "user2", "x").text, "wrong password");
  EXPECT_EQ(sim_.AccountField("user2", "getInfoCalls"), "1");
  EXPECT_THROW(sim_.SetBalance("nobody", 5), std::runtime_error);
}

// The first three replies pass and the last two are held, provided that all five sends fall within
// one second.
TEST(GatewayRateLimit, SendsPastTheLimitOfASecondAreHeldAndTheNextSecondSendsAgain) {
  GatewaySim sim({"--account", "u:p:100", "--rate-limit", "3"});
  Reply r;
  std::vector<std::string> replies;
  for (int i = 0; i < 5; ++i)
    replies.push_back(CallSend(r, sim.Url(), 1, "REF1", "138", std::to_string(i)).text);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(replies[i].rfind("success;", 0), 0u) << replies[i];
  EXPECT_EQ(replies[3], "hold;rate limit exceeded");
  EXPECT_EQ(replies[4], "hold;rate limit exceeded");
  // More than a full second, so that the earlier sends no longer count towards the limit.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(CallSend(r, sim.Url(), 1, "REF1", "138", "later").text.rfind("success;", 0), 0u);
  // Three sends before the pause and one after it; the two held ones take no segment.
  EXPECT_EQ(sim.Total("segments"), "4");
  EXPECT_EQ(sim.Total("held"), "2");
}

// The order of the sends matters: with --fail-status-every 2 the first message is delivered and
// the second fails. "0;" has no cause after the semicolon, while "1;" is followed by one.
TEST_F(GatewayClientTest, GetStatusReportsDeliveredAndEverySecondFailed) {
  std::string ref1 = ReferenceOf(CallSend(reply_, sim_.Url(), 1, "REF1", "138", "a").text);
  std::string ref2 = ReferenceOf(CallSend(reply_, sim_.Url(), 1, "REF1", "138", "b").text);
  // Any account may ask about any reference.
  EXPECT_EQ(CallGetStatus(reply_, sim_.Url(), 2, "REF2", ref1).text, "0;");
  EXPECT_EQ(CallGetStatus(reply_, sim_.Url(), 1, "REF1", ref2).text, "1;UNDELIV");
}

// The delay is ten minutes, far longer than the test runs. An empty text with return code 0 means
// "no status yet", which a caller must keep apart from a failed call.
TEST(GatewayStatusDelay, GetStatusIsEmptyBeforeTheDelayHasPassed) {
  GatewaySim sim({"--account", "u:p:10", "--status-delay-ms", "600000"});
  Reply r;
  std::string ref = ReferenceOf(CallSend(r, sim.Url(), 1, "REF1", "138", "a").text);
  Answer a = CallGetStatus(r, sim.Url(), 1, "REF1", ref);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.text, "");
}

// The form escaping is pinned byte by byte. A blank becomes %20 and not '+', a real '+' becomes
// %2B, '~', '-', '.' and '_' stay, and '*' becomes %2A. Chinese text is escaped from its UTF-8
// bytes, three for each character here. The doubled apostrophe goes out as two, and a negative
// account number keeps its sign.
TEST_F(GatewayClientTest, RequestBodiesAreExactlyTheseBytes) {
  struct Case {
    const char* operation;
    // Wraps calls with different arguments in one signature, so that a single loop can run them.
    std::function<Answer(Reply&, const std::string&)> call;
    const char* body;
  } cases[] = {
      {"GetInfo",
       [](Reply& r, const std::string& u) { return CallGetInfo(r, u, "user1", kPass1Digest); },
       "user=user1&pwd=a722c63db8ec8625af6cf71cb8c2d939"},
      {"Send",
       [](Reply& r, const std::string& u) {
         return CallSend(r, u, 1, "REF1", "13800138000", "It''s 你好 a+b=c&d~-._*");
       },
       "accountno=1&accountref=REF1&mobile=13800138000&"
       "content=It%27%27s%20%E4%BD%A0%E5%A5%BD%20a%2Bb%3Dc%26d~-._%2A"},
      {"GetStatus",
       [](Reply& r, const std::string& u) { return CallGetStatus(r, u, -5, "R&F", "id/1"); },
       "accountno=-5&accountref=R%26F&msgref=id%2F1"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.call(reply_, sim_.Url()).rc, 0) << c.operation;
    EXPECT_EQ(sim_.LastBody(c.operation), c.body) << c.operation;
  }
}

// The simulator repeats the unknown user in its error text, so one comparison covers both ways:
// UTF-16 to escaped UTF-8 and back. The apostrophes must come back in the same number.
TEST_F(GatewayClientTest, ChineseTextAndApostrophesSurviveTheRoundTrip) {
  std::u16string user = u"张三's ''用户";
  int32_t rc = GetInfo(&reply_.text, Utf8ToUtf16(sim_.Url()).c_str(), user.c_str(), u"x");
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(std::u16string(reply_.text), u"unknown user " + user);
}

TEST_F(GatewayClientTest, AddressWithoutSchemeOrWithTrailingSlashReachesTheOperation) {
  std::string bare = sim_.Url().substr(std::string("http://").size());
  // An address without a scheme is taken as http, the scheme may be in capitals, and a slash at
  // the end must not lead to a different path.
  for (const std::string& base : {bare, sim_.Url() + "/", "HTTP://" + bare}) {
    EXPECT_EQ(CallGetInfo(reply_, base, "user1", kPass1Digest).text, "1;REF1;5") << base;
  }
}

TEST(GatewaySimulator, AccountsComeFromTheFileAfterThoseOnTheCommandLine) {
  // A folder of its own: tests of other binaries run at the same time in the same TMPDIR.
  ScratchDir dir;
  std::string path = dir.File("accounts.txt");
  // The comment line and the blank line make no account and use up no number, and the '\r' is not
  // part of user2's balance. After user1 from the command line, user2 is number 2 and user3 number
  // 3.
  WriteFile(path, "# user:password:balance\nuser2:pass1:7\r\n\nuser3:a:b:c:1\n");
  // The base is given without a leading slash and with one at the end; the address has it as
  // "/svc/v1", the 7 characters compared below.
  GatewaySim sim({"--account", "user1:x:1", "--accounts-file", path, "--base", "svc/v1/"});
  Reply r;
  EXPECT_EQ(sim.Url().substr(sim.Url().size() - 7), "/svc/v1");
  EXPECT_EQ(CallGetInfo(r, sim.Url(), "user2", kPass1Digest).text, "2;REF2;7");
  // The password "a:b:c" holds ':': the user ends at the first, the balance starts after the last.
  EXPECT_EQ(CallGetInfo(r, sim.Url(), "user3", "02cc8f08398a4f3113b554e8105ebe4c").text,
            "3;REF3;1");
}

TEST(GatewayWire, RequestLineHeadersAndBodyOnTheRawSocket) {
  RawHttpServer server(
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 9\r\n"
      "Connection: close\r\n\r\n 1;R;300 ");
  Reply r;
  Answer a = CallGetInfo(r, server.Url(), "a b", "d");
  // Waits until the server has the whole request, so the checks below do not race with its thread.
  std::string request = server.Request();
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.text, " 1;R;300 ");  // taken exactly, blanks included
  // The operation's name is appended to the path of the base address, here "/base".
  EXPECT_EQ(request.rfind("POST /base/GetInfo HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("Content-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
  EXPECT_EQ(RawHttpServer::BodyOf(request), "user=a%20b&pwd=d");
}

// A zero byte would end the caller's zero-terminated reply early: it is replaced as well, so the
// reply rules see the whole reply.
TEST(GatewayWire, InvalidUtf8AndZeroBytesInAReplyBecomeReplacementCharacters) {
  using namespace std::string_literals;
  // The s suffix makes a std::string of the full length; as a plain literal the response would end
  // at its zero byte. The body is 8 bytes, and three of them are replaced one by one: \xff, the
  // \xc3 that no continuation byte follows, and the zero.
  RawHttpServer server(
      "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\nok\xff;\xc3\0ok"s);
  Reply r;
  ASSERT_EQ(GetStatus(&r.text, Utf8ToUtf16(server.Url()).c_str(), 1, u"R", u"M"), 0);
  EXPECT_EQ(std::u16string(r.text), u"ok\uFFFD;\uFFFD\uFFFDok");
}

// The call must report the 302 itself. Following the Location would put the outcome of another
// address in its place.
TEST(GatewayWire, ARedirectIsNotFollowed) {
  RawHttpServer server(
      "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/elsewhere\r\nContent-Length: 0\r\n"
      "Connection: close\r\n\r\n");
  Reply r;
  Answer a = CallSend(r, server.Url(), 1, "R", "138", "x");
  EXPECT_EQ(a.rc, 3);
  EXPECT_NE(a.text.find("HTTP 302"), std::string::npos) << a.text;
}

// Every failure returns non-zero with its cause in the reply, and frees the earlier reply that
// the variable still held (the leak checker of the asan build sees it otherwise).
TEST(GatewayFaults, EachFailureReturnsNonZeroWithItsCause) {
  // The second simulator answers after 3000 ms, ten times the time-out set below, while the first
  // stays quick for the other cases.
  GatewaySim sim({"--account", "u:p:100"});
  GatewaySim slow({"--account", "u:p:100", "--latency-ms", "3000"});
  std::string closed =
      "http://127.0.0.1:" + std::to_string(RawHttpServer::ClosedPort()) + "/tavrel";
  struct Case {
    const char* name;
    std::string url;
    const char* fault;
    int32_t rc;
    const char* cause;
  } cases[] = {
      {"refused", closed, nullptr, 2, "Couldn't connect"},
      {"time-out", slow.Url(), nullptr, 2, "Timeout"},
      {"http 500", sim.Url(), "http500", 3, "HTTP 500"},
      {"dropped", sim.Url(), "drop", 2, "nothing"},
      {"query in base", sim.Url() + "?a=1", nullptr, 1, "query"},
      {"other scheme", "ftp://127.0.0.1/x", nullptr, 1, "neither http nor https"},
      {"empty address", "", nullptr, 1, "empty"},
  };
  ScopedEnv timeout("TAVREL_TIMEOUT_MS", "300");
  for (const Case& c : cases) {
    // Clears the fault of the case before, which would otherwise hit the call that fills the
    // reply.
    sim.SetFault("none");
    Reply r;
    ASSERT_EQ(CallGetInfo(r, sim.Url(), "u", "x").rc, 0);  // an earlier reply in the variable
    // Set after that first call, so that the fault meets the Send under test.
    if (c.fault != nullptr) sim.SetFault(c.fault);
    // The same variable is passed again while it still holds the earlier reply, so a failing call
    // has to free that one before it stores the cause.
    Answer a = CallSend(r, c.url, 1, "REF1", "138", "x");
    EXPECT_EQ(a.rc, c.rc) << c.name << ": " << a.text;
    EXPECT_NE(a.text.find(c.cause), std::string::npos) << c.name << ": " << a.text;
  }
}

TEST(GatewayFaults, RejectModeAnswersFailWithACause) {
  GatewaySim sim({"--account", "u:p:100", "--fault", "reject"});
  Reply r;
  Answer a = CallSend(r, sim.Url(), 1, "REF1", "138", "x");
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.text.rfind("fail;", 0), 0u) << a.text;
}

// The count is shared by the operations a fault applies to: one Send and one GetInfo use up the
// two drops, and the third call is answered.
TEST(GatewayFaults, ACountedFaultEndsByItselfAfterThatManyOperations) {
  GatewaySim sim({"--account", "u:p:100"});
  sim.SetFault("drop", 2);
  Reply r;
  EXPECT_EQ(CallSend(r, sim.Url(), 1, "REF1", "138", "x").rc, 2);
  EXPECT_EQ(CallGetInfo(r, sim.Url(), "u", "x").rc, 2);
  EXPECT_EQ(CallSend(r, sim.Url(), 1, "REF1", "138", "x").rc, 0);
  sim.SetFault("reject", 1);
  EXPECT_EQ(CallGetInfo(r, sim.Url(), "u", "x").rc, 0);  // reject counts only sends
  EXPECT_EQ(CallSend(r, sim.Url(), 1, "REF1", "138", "x").text, "fail;rejected by the gateway");
  EXPECT_EQ(CallSend(r, sim.Url(), 1, "REF1", "138", "x").text.rfind("success;", 0), 0u);
}

// Without a place for the reply the call can report through its return code alone. A null address
// is treated like an empty one: code 1 and the same cause.
TEST(GatewayCalls, NullArgumentsNeverCrash) {
  EXPECT_NE(GetInfo(nullptr, u"http://127.0.0.1:1/x", u"u", u"p"), 0);
  Reply r;
  EXPECT_EQ(Send(&r.text, nullptr, 1, nullptr, nullptr, nullptr), 1);
  EXPECT_NE(r.Utf8().find("empty"), std::string::npos);
  TavrelFreeString(nullptr);
}

TEST(GatewayConcurrency, ManyThreadsSendAtOnceAndEveryReferenceIsDistinct) {
  constexpr int kThreads = 32, kEach = 10;
  GatewaySim sim({"--account", "u:p:100000"});
  // Sized before the threads start, and each thread appends to its own list, so no lock is needed.
  std::vector<std::vector<std::string>> refs(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // One for each thread, since a call frees and replaces the reply that its variable holds.
      Reply r;
      for (int i = 0; i < kEach; ++i) {
        Answer a = CallSend(r, sim.Url(), 1, "REF1", "138", std::to_string(t * kEach + i));
        // A failed send is left out here and shows up below as a number smaller than 320.
        if (a.rc == 0) refs[t].push_back(ReferenceOf(a.text));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // The set drops duplicates, so 32 threads with 10 sends each give 320 entries only if no
  // reference came twice. The simulator's own count must agree.
  std::set<std::string> distinct;
  for (const auto& list : refs) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), size_t{kThreads * kEach});
  EXPECT_NE(sim.Stats().find("\"distinctReferences\":320"), std::string::npos) << sim.Stats();
}

}  // namespace
}  // namespace sptavrel::testing
