// What became of a call, as the Ex calls tell it, against real sockets: a port that refuses, a
// name that resolves to nothing, a TLS handshake that fails, a connection never accepted, a
// server that never answers or resets after the request, no descriptor left, and answers with
// every status that matters.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "tests/fixtures/gateway_sim.h"
#include "tests/gateway/client_calls.h"
#include "tests/gateway/faulty_server.h"
#include "tests/gateway/raw_http_server.h"

namespace sptavrel::testing {
namespace {

// The extra headers are spliced in before Content-Length, so each one passed in must end with its
// own \r\n. The length of 4 is that of "body".
std::string Response(const std::string& status, const std::string& headers = "") {
  return "HTTP/1.1 " + status + "\r\n" + headers +
         "Content-Length: 4\r\nConnection: close\r\n\r\nbody";
}

// Formats a time the way HTTP headers write dates, in GMT. strftime takes the day and month names
// from the process's locale, and HTTP wants the English ones that the C locale gives.
std::string HttpDate(std::time_t at) {
  std::tm utc{};
  gmtime_r(&at, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

// The numbers come in the order rc, HttpStatus, RetryAfterSeconds, RequestSent, which the parent
// process compares as a prefix such as "6 0 -1 0 ". Four 32-bit numbers with their blanks take at
// most 48 characters, so they fit the buffer; the reply text has no such bound and is added
// outside it.
std::string Line(const ExAnswer& a) {
  char line[64];
  std::snprintf(line, sizeof line, "%d %d %d %d ", a.rc, a.result.HttpStatus,
                a.result.RetryAfterSeconds, a.result.RequestSent);
  return line + a.text + "\n";
}

TEST(CallOutcome, EveryAnswerTellsItsStatusItsRetryAfterAndThatTheRequestWent) {
  struct Case {
    const char* name;
    std::string response;
    // In the order rc, HttpStatus, RetryAfterSeconds, RequestSent. A Retry-After of -1 means none
    // that could be used: absent, not a number or date, or negative. A date already past gives 0,
    // and 99999999999 is held at 2147483647, the largest 32-bit value.
    Told want;
  } cases[] = {
      {"200", Response("200 OK"), {0, 200, -1, 1}},
      {"200 with Retry-After", Response("200 OK", "Retry-After: 7\r\n"), {0, 200, 7, 1}},
      {"503 in seconds", Response("503 Busy", "Retry-After: 5\r\n"), {3, 503, 5, 1}},
      {"503, any case, blanks", Response("503 Busy", "retry-after:   12  \r\n"), {3, 503, 12, 1}},
      {"503, a date past",
       Response("503 Busy", "Retry-After: Wed, 21 Oct 2015 07:28:00 GMT\r\n"),
       {3, 503, 0, 1}},
      {"503 without", Response("503 Busy"), {3, 503, -1, 1}},
      {"429 in seconds", Response("429 Too Many", "Retry-After: 30\r\n"), {3, 429, 30, 1}},
      {"429, not a value", Response("429 Too Many", "Retry-After: soon\r\n"), {3, 429, -1, 1}},
      {"429, negative", Response("429 Too Many", "Retry-After: -5\r\n"), {3, 429, -1, 1}},
      {"429, past 32 bits",
       Response("429 Too Many", "Retry-After: 99999999999\r\n"),
       {3, 429, 2147483647, 1}},
      {"502", Response("502 Bad Gateway"), {3, 502, -1, 1}},
      {"504", Response("504 Gateway Timeout"), {3, 504, -1, 1}},
      {"500", Response("500 Internal"), {3, 500, -1, 1}},
      {"404", Response("404 Not Found"), {3, 404, -1, 1}},
      {"302, not followed",
       Response("302 Found", "Location: http://127.0.0.1:1/x\r\n"),
       {3, 302, -1, 1}},
      {"reply too large", "HTTP/1.1 200 OK\r\nContent-Length: 70000\r\n\r\n", {5, 200, -1, 1}},
  };
  // RawHttpServer answers a single connection, so each case gets a server of its own. In the last
  // case 70000 announced bytes exceed the reply limit, yet the status 200 that came before them is
  // still told.
  for (const Case& c : cases) {
    RawHttpServer server(c.response);
    Reply r;
    ExpectTold(CallSendEx(r, server.Url()), c.want, c.name);
  }
}

TEST(CallOutcome, ARetryAfterDateTellsTheSecondsUntilThen) {
  // The date is written in whole seconds and time passes before the client reads it, so the wait
  // told can shrink below 120 but not exceed it. The lower bound of 110 leaves a slow machine ten
  // seconds.
  RawHttpServer server(
      Response("503 Busy", "Retry-After: " + HttpDate(std::time(nullptr) + 120) + "\r\n"));
  Reply r;
  ExAnswer a = CallGetInfoEx(r, server.Url());
  EXPECT_EQ(a.rc, 3) << a.text;
  EXPECT_GE(a.result.RetryAfterSeconds, 110);
  EXPECT_LE(a.result.RetryAfterSeconds, 120);
}

// The plain calls keep their one code for both kinds, and their texts.
TEST(CallOutcome, ACallThatNeverReachedTheServiceIsToldApartFromOneLeftWithoutReply) {
  // These servers outlive the loop because each is called twice in its case, once by the Ex call
  // and once by the plain one.
  FaultyServer silent(ServerFault::kSilent), reset(ServerFault::kResetAfterRequest),
      not_tls(ServerFault::kNotTls);
  FullBacklogPort full;
  // Nothing listens on the port any more, so the connection is refused at once and no time-out
  // plays a part.
  const std::string refused =
      "http://127.0.0.1:" + std::to_string(RawHttpServer::ClosedPort()) + "/base";
  struct Case {
    const char* name;
    std::string url;
    Told want;
    int32_t plain_rc;
    // A piece of the reply text that names the cause. "esolv" lacks its first letter so that it
    // matches both "Resolve" and "resolve".
    const char* cause;
  } cases[] = {
      {"refused", refused, {6, 0, -1, 0}, 2, "Couldn't connect"},
      {"name not resolved", "http://nowhere.invalid/base", {6, 0, -1, 0}, 2, "esolv"},
      {"TLS handshake fails", not_tls.Url("https"), {6, 0, -1, 0}, 2, "SSL"},
      {"connect time-out", full.Url(), {6, 0, -1, 0}, 2, "Timeout"},
      {"no answer after the request", silent.Url(), {7, 0, -1, 1}, 2, "Timeout"},
      {"reset after the request", reset.Url(), {7, 0, -1, 1}, 2, "reset"},
      {"address with a query", refused + "?a=1", {1, 0, -1, 0}, 1, "query"},
  };
  // The plain Send takes no options, so the environment is the one way to give it the same 300 ms
  // that the Ex calls get from quick.
  ScopedEnv connect("TAVREL_CONNECT_TIMEOUT_MS", "300"), total("TAVREL_TIMEOUT_MS", "300");
  const TavrelCallOptions quick{300, 300};
  for (const Case& c : cases) {
    Reply r;
    ExAnswer ex = CallSendEx(r, c.url, &quick);
    ExpectTold(ex, c.want, c.name);
    EXPECT_NE(ex.text.find(c.cause), std::string::npos) << c.name << ": " << ex.text;
    // Reuses the reply variable of the Ex call. That is why ex.text is a copy: it must not change
    // when this call writes its own text.
    Answer plain = CallSend(r, c.url, 1, "REF1", "13800138000", "x");
    EXPECT_EQ(plain.rc, c.plain_rc) << c.name << ": " << plain.text;
    EXPECT_NE(plain.text.find(c.cause), std::string::npos) << c.name << ": " << plain.text;
  }
}

TEST(CallOutcome, TheCallersTimeOutsHoldOverTheEnvironmentAndZeroLeavesThemToIt) {
  FaultyServer silent(ServerFault::kSilent);
  Reply r;
  {
    ScopedEnv total("TAVREL_TIMEOUT_MS", "60000");
    // The first number is the connect time-out, the second the total one, both in milliseconds; 0
    // leaves that one to the environment.
    const TavrelCallOptions quick{0, 300};
    const auto begun = std::chrono::steady_clock::now();
    ExpectTold(CallSendEx(r, silent.Url(), &quick), {7, 0, -1, 1}, "the caller's 300 ms");
    // The bound lies far above 300 ms to allow for a slow machine and far below the 60 s of the
    // environment, so a call that ignored its options fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(20));
  }
  // The 60 s setting ended with the block above. A zero field and a null options pointer must both
  // now fall back to these 300 ms; otherwise the silent server would hold the calls longer.
  ScopedEnv total("TAVREL_TIMEOUT_MS", "300");
  const TavrelCallOptions unset{0, 0};
  ExpectTold(CallGetStatusEx(r, silent.Url(), &unset), {7, 0, -1, 1}, "zero: the environment");
  ExpectTold(CallGetInfoEx(r, silent.Url(), nullptr), {7, 0, -1, 1}, "null: the environment");
}

TEST(CallOutcome, ATimeOutGivenForOneCallDoesNotStayOnTheKeptHandle) {
  // The gateway takes 1000 ms to answer: too long for quick with 300 ms, well within patient with
  // 10000 ms.
  GatewaySim slow({"--account", "u:p:10", "--latency-ms", "1000"});
  const TavrelCallOptions quick{0, 300}, patient{0, 10000};
  Reply r;
  ExpectTold(CallSendEx(r, slow.Url(), &quick), {7, 0, -1, 1}, "300 ms");
  // Same thread, so the same handle as the call that just timed out. Had its 300 ms stayed there,
  // this call would end with 7 as well.
  ExpectTold(CallSendEx(r, slow.Url(), &patient), {0, 200, -1, 1}, "10 s");
  EXPECT_EQ(r.Utf8().rfind("success;", 0), 0u) << r.Utf8();
  // A connect time-out shorter than the handle's last one holds as well.
  FullBacklogPort full;
  // The total of 30 s cannot be what ends the call within the 8 s checked below, so an early end
  // proves that the connect time-out of 300 ms was applied.
  const TavrelCallOptions short_connect{300, 30000};
  const auto begun = std::chrono::steady_clock::now();
  ExpectTold(CallSendEx(r, full.Url(), &short_connect), {6, 0, -1, 0}, "connect in 300 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(8));
}

TEST(CallOutcome, CallsOfOneThreadGoOverOneKeptConnectionWhateverTheirTimeOuts) {
  FaultyServer server(ServerFault::kNone);
  const TavrelCallOptions a{0, 5000}, b{2000, 6000};
  Reply r;
  // The options alternate b, a, b, a, so they change before every call after the first. Four
  // requests over one connection show that changing them does not cost the kept connection.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(CallSendEx(r, server.Url(), i % 2 ? &a : &b).rc, 0);
  EXPECT_EQ(server.Requests(), 4);
  EXPECT_EQ(server.Connections(), 1);
}

// libcurl would write the request again on a fresh connection: the service may have acted on the
// first copy, so a Send, plain or Ex, ends there.
TEST(CallOutcome, ASendThatAKeptConnectionLostAfterTheWriteIsNeverWrittenAgain) {
  struct Case {
    const char* name;
    bool extended;
    int32_t rc;
  } cases[] = {{"SendEx", true, 7}, {"Send", false, 2}};
  for (const Case& c : cases) {
    FaultyServer server(ServerFault::kCloseKeptOnSecond);
    Reply r;
    // This call is answered and leaves the connection open. The next one goes out on it, and the
    // server reads that request and closes without a word.
    ASSERT_EQ(CallSendEx(r, server.Url()).rc, 0) << c.name;
    // The braces matter: a braced list is evaluated from left to right, so CallSend has run before
    // r.Utf8() reads its text. The plain call tells no result, so Unset() fills the place and
    // ExpectTold is left to the Ex case.
    ExAnswer lost = c.extended ? CallSendEx(r, server.Url())
                               : ExAnswer{CallSend(r, server.Url(), 1, "REF1", "138", "x").rc,
                                          r.Utf8(), Unset()};
    EXPECT_EQ(lost.rc, c.rc) << c.name << ": " << lost.text;
    if (c.extended) ExpectTold(lost, {7, 0, -1, 1}, c.name);
    EXPECT_NE(lost.text.find("not sent again"), std::string::npos) << lost.text;
    // One request answered and one read but lost. A repeat would show as a third request on a
    // second connection.
    EXPECT_EQ(server.Requests(), 2) << c.name;
    EXPECT_EQ(server.Connections(), 1) << c.name << ": no fresh connection for a repeat";
  }
}

TEST(CallOutcome, AReadThatAKeptConnectionLostIsAskedAgainOnAFreshOne) {
  FaultyServer server(ServerFault::kCloseKeptOnSecond);
  Reply r;
  ASSERT_EQ(CallGetStatusEx(r, server.Url()).rc, 0);
  ExpectTold(CallGetStatusEx(r, server.Url()), {0, 200, -1, 1}, "asked again");
  // The first read answered, the second lost with the kept connection, and its repeat answered on
  // a new one. Reading a status changes nothing at the service, so here the repeat is wanted.
  EXPECT_EQ(server.Requests(), 3);
  EXPECT_EQ(server.Connections(), 2);
}

// In the child: the descriptor limit lowered and every descriptor left taken, as by idle
// connections held open elsewhere in the host; then one descriptor freed again.
int CallWithoutDescriptors(const std::string& url, int out) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  // Lowers the soft limit only. A small number keeps the loop that uses up the descriptors short.
  limit.rlim_cur = 128;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
  std::vector<int> taken;
  // Duplicates the pipe's end until dup fails, which leaves the process at its limit. The pipe
  // itself stays open, so the report can still be written.
  for (int fd; (fd = dup(out)) >= 0;) taken.push_back(fd);
  Reply r;
  std::string report = Line(CallSendEx(r, url));
  report += std::to_string(CallSend(r, url, 1, "REF1", "13800138000", "x").rc) + "\n";
  // Gives descriptors back within the same process, so the last call runs on what the two failed
  // ones left behind.
  for (int i = 0; i < 4; ++i) {
    close(taken.back());
    taken.pop_back();
  }
  report += Line(CallSendEx(r, url));
  // The exit code tells the parent where the child stopped: 0 when done, 2 when the limit could
  // not be set, 3 when the report was not written whole.
  return write(out, report.data(), report.size()) == static_cast<ssize_t>(report.size()) ? 0 : 3;
}

TEST(CallOutcome, NoDescriptorLeftMeansNothingWasDeliveredAndTheCallGoesOutOnceOneIsFree) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers test memory through a pipe of their own, which a process "
                  "without a descriptor left cannot make: they report errors that are not there";
#endif
  GatewaySim sim({"--account", "u:p:10"});
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  // The lowered limit and the used-up descriptors must not reach the other tests, so they live in
  // a child process and end with it.
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    // Leaves without returning into the test framework or running exit handlers, which belong to
    // the parent.
    _exit(CallWithoutDescriptors(sim.Url(), out[1]));
  }
  // While the parent keeps its own copy of the write end, read never sees the end of the pipe and
  // the loop below would not finish.
  close(out[1]);
  std::string report;
  char buf[1024];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) report.append(buf, n);
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
  // The report has three parts: an Ex line, the plain call's code, and another Ex line. They are
  // split at the first two newlines, so the first reply text must not contain one.
  const size_t second = report.find('\n') + 1, third = report.find('\n', second) + 1;
  EXPECT_EQ(report.rfind("6 0 -1 0 ", 0), 0u) << report;
  EXPECT_NE(report.substr(0, second).find("Too many open files"), std::string::npos) << report;
  EXPECT_EQ(report.substr(second, third - second), "2\n") << report;
  EXPECT_EQ(report.substr(third).rfind("0 200 -1 1 success;", 0), 0u) << report;
  // Just the third call's segment arrived; the two calls made without a descriptor delivered
  // nothing.
  EXPECT_EQ(sim.Total("segments"), "1");
}

TEST(CallOutcome, ANullResultOrReplyVariableIsTakenAsTheContractSays) {
  RawHttpServer server(Response("503 Busy", "Retry-After: 5\r\n"));
  Reply r;
  // The second nullptr is the result: the call still returns 3 and writes its reply text, with
  // nowhere to tell the details.
  EXPECT_EQ(SendEx(&r.text, nullptr, nullptr, text::Utf8ToUtf16(server.Url()).c_str(), 1, u"R",
                   u"138", u"x"),
            3);
  EXPECT_NE(r.Utf8().find("HTTP 503"), std::string::npos) << r.Utf8();
  TavrelCallResult result = Unset();
  // Without a reply variable the call ends with 4 and sends nothing, but it still fills the
  // result: the 99 from Unset() must be gone from all three fields.
  EXPECT_EQ(GetInfoEx(nullptr, nullptr, &result, u"http://127.0.0.1:1/x", u"u", u"p"), 4);
  EXPECT_EQ(result.HttpStatus, 0);
  EXPECT_EQ(result.RetryAfterSeconds, -1);
  EXPECT_EQ(result.RequestSent, 0);
}

}  // namespace
}  // namespace sptavrel::testing
