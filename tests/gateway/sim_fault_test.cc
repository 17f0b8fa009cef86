// The simulator plays each outcome at run time (POST <base>/_fault), seen through the client
// library over real HTTP, and refuses mobiles that are not numbers as real gateways do.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/fixtures/gateway_sim.h"
#include "tests/gateway/client_calls.h"

namespace sptavrel::testing {
namespace {

// The mobile for calls where any valid number will do; the simulator takes digits with at most one
// leading '+'.
constexpr char kMobile[] = "13800000001";
// Shorter than the 1500 ms that the slow case waits, so that call ends in a time-out instead of a
// late success.
const TavrelCallOptions kQuick{1000, 1000};

// Steps over the 8 characters of `"mode":"` and takes the text up to the next quote:
// {"mode":"503","op":...} gives 503. The JSON must hold the field.
std::string ModeOf(const std::string& fault_json) {
  const size_t from = fault_json.find("\"mode\":\"") + 8;
  return fault_json.substr(from, fault_json.find('"', from) - from);
}

// The numbers of a Told are the return code, the HTTP status, the Retry-After seconds (-1 when
// there were none) and whether the request was sent. A drop and a time-out give 7 with the request
// sent, so the gateway may have acted on it; a refused connection gives 6 with nothing sent. A
// reject is 0 with status 200, because that refusal stands in the reply text.
TEST(SimulatorFaults, EachModeIsPlayedToTheClientAsItsOutcomeAndCounted) {
  GatewaySim sim({"--account", "u:p:1000"});
  struct Case {
    const char* name;
    SimFault fault;
    Told want;
    // The name under which the simulator counts the fault. It is the mode itself except for
    // refuse, which is counted as "refusals".
    const char* counter;
  } cases[] = {
      {"503 with Retry-After", SimFault("503").RetryAfter(3), {3, 503, 3, 1}, "503"},
      {"503 without", SimFault("503"), {3, 503, -1, 1}, "503"},
      {"429 with Retry-After", SimFault("429").RetryAfter(9), {3, 429, 9, 1}, "429"},
      {"500", SimFault("500"), {3, 500, -1, 1}, "500"},
      {"drop after the request", SimFault("drop"), {7, 0, -1, 1}, "drop"},
      {"slow past the time-out", SimFault("slow").Ms(1500), {7, 0, -1, 1}, "slow"},
      {"refuse", SimFault("refuse"), {6, 0, -1, 0}, "refusals"},
      {"reject", SimFault("reject"), {0, 200, -1, 1}, "reject"},
  };
  for (const Case& c : cases) {
    // One simulator serves all the cases and its counters run on: the second 503 case starts from
    // 1 and must end at 2.
    const int before = std::stoi(sim.FaultCount(c.counter));
    sim.SetFault(c.fault);
    Reply r;
    ExpectTold(CallSendEx(r, sim.Url(), &kQuick, kMobile), c.want, c.name);
    EXPECT_EQ(sim.FaultCount(c.counter), std::to_string(before + 1)) << c.name;
    // The same call without the fault must succeed, which shows that the fault left nothing
    // behind, neither a closed port nor a broken kept connection.
    sim.ClearFault();
    ExpectTold(CallSendEx(r, sim.Url(), &kQuick, kMobile), {0, 200, -1, 1}, c.name);
    EXPECT_EQ(r.Utf8().rfind("success;", 0), 0u) << c.name << ": " << r.Utf8();
  }
  // Of the faults played, reject alone is a refusal of the message itself; the others do not add
  // to this total.
  EXPECT_EQ(sim.Total("rejected"), "1");
}

// A kept connection is closed with the port, as a gateway that goes down closes it: the next call
// finds nothing listening, whatever it had open before.
TEST(SimulatorFaults, ARefusedPortKeepsNoConnectionOpenAndComesBackOnNone) {
  // The first GetInfo leaves a connection that the client may keep. If the simulator closed just
  // its listening port, the calls under the refusal could still be answered over that connection.
  GatewaySim sim({"--account", "u:p:1000"});
  Reply r;
  ASSERT_EQ(CallGetInfoEx(r, sim.Url()).rc, 0);
  sim.SetFault(SimFault("refuse"));
  for (int i = 0; i < 3; ++i) ExpectTold(CallGetInfoEx(r, sim.Url()), {6, 0, -1, 0}, "refused");
  EXPECT_EQ(ModeOf(sim.FaultJson()), "refuse");
  // The three refused calls did not reach the operation, so the count is still that of the first
  // call.
  EXPECT_EQ(sim.Total("getInfoCalls"), "1") << "the control port answers meanwhile";
  sim.ClearFault();
  ExpectTold(CallGetInfoEx(r, sim.Url()), {0, 200, -1, 1}, "back");
  // Three calls were turned away but the count is 1: it counts the refusal that was set, not the
  // connections it met.
  EXPECT_EQ(sim.FaultCount("refusals"), "1");
}

TEST(SimulatorFaults, ARefusalWithAnEndOpensThePortAgainByItself) {
  GatewaySim sim({"--account", "u:p:1000"});
  // The refusal ends after 300 ms, so the call that must meet it follows at once.
  sim.SetFault(SimFault("refuse").Ms(300));
  Reply r;
  ExpectTold(CallGetStatusEx(r, sim.Url()), {6, 0, -1, 0}, "refused");
  // Ten seconds is a bound for a simulator that stays closed: the loop then ends and the checks
  // below fail, rather than the test hanging. The mode is read through the control port, which
  // answers during the refusal.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ModeOf(sim.FaultJson()) == "refuse" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(ModeOf(sim.FaultJson()), "none");
  ExpectTold(CallGetStatusEx(r, sim.Url()), {0, 200, -1, 1}, "back");
}

TEST(SimulatorFaults, AFaultForOneMobileOrOperationLeavesTheRestAnsweredAndACountEndsIt) {
  GatewaySim sim({"--account", "u:p:1000"});
  Reply r;
  // The one message the gateway chokes on; its number carries a '+', which the form must keep.
  sim.SetFault(SimFault("500").Mobile("+8613800000009"));
  // Without a count the fault stays for all three rounds. The mobile is compared as text: the same
  // digits without the '+' are another mobile and go through.
  for (int i = 0; i < 3; ++i) {
    ExpectTold(CallSendEx(r, sim.Url(), &kQuick, "+8613800000009"), {3, 500, -1, 1}, "chokes");
    ExpectTold(CallSendEx(r, sim.Url(), &kQuick, "8613800000009"), {0, 200, -1, 1}, "other");
    ExpectTold(CallGetInfoEx(r, sim.Url(), &kQuick), {0, 200, -1, 1}, "GetInfo");
  }
  EXPECT_EQ(sim.FaultCount("500"), "3");
  // This replaces the fault for the mobile. Calls of other operations do not use up the count: the
  // Send below succeeds, then two GetStatus calls get the 503 and the third is answered.
  sim.SetFault(SimFault("503").Op("GetStatus").Count(2).RetryAfter(1));
  EXPECT_EQ(sim.FaultJson(),
            "{\"mode\":\"503\",\"op\":\"GetStatus\",\"mobile\":\"\",\"count\":2,"
            "\"retryAfter\":1,\"ms\":0,\"latencyMs\":0}\n");
  ExpectTold(CallSendEx(r, sim.Url(), &kQuick, kMobile), {0, 200, -1, 1}, "Send");
  ExpectTold(CallGetStatusEx(r, sim.Url(), &kQuick), {3, 503, 1, 1}, "first");
  ExpectTold(CallGetStatusEx(r, sim.Url(), &kQuick), {3, 503, 1, 1}, "second");
  ExpectTold(CallGetStatusEx(r, sim.Url(), &kQuick), {0, 200, -1, 1}, "count ended");
  EXPECT_EQ(ModeOf(sim.FaultJson()), "none");
  EXPECT_EQ(sim.FaultCount("503"), "2");
}

TEST(SimulatorFaults, AFaultFormThatDoesNotFitIsRefusedAndChangesNothing) {
  GatewaySim sim({"--account", "u:p:1000"});
  sim.SetFault(SimFault("429").RetryAfter(5));
  // Taken while a valid fault is set, so the last check shows that a refused form neither replaces
  // nor clears it.
  const std::string before = sim.FaultJson();
  const SimFault wrong[] = {
      SimFault("bogus"),
      SimFault("slow"),                           // no delay
      SimFault("refuse").Op("Send"),              // refusal is of connections, not calls
      SimFault("refuse").Count(2),                //
      SimFault("500").Ms(5),                      // ms is for slow and refuse
      SimFault("reject").Op("GetInfo"),           // reject answers Send only
      SimFault("500").Op("Sned"),                 //
      SimFault("503").Op("GetInfo").Mobile("1"),  // a mobile is a Send's
  };
  for (const SimFault& f : wrong) {
    EXPECT_THROW(sim.SetFault(f), std::runtime_error) << f.mode << " " << f.op;
  }
  EXPECT_EQ(sim.FaultJson(), before);
}

// A refused mobile still gives return code 0, as the gateway answered; the verdict is the start of
// the text. One leading '+' is allowed, but it needs digits after it.
TEST(SimulatorMobiles, AMobileThatIsNotANumberIsRefusedAndCountedAsRejected) {
  GatewaySim sim({"--account", "u:p:1000"});
  struct Case {
    const char* mobile;
    const char* reply;  // its beginning
  } cases[] = {
      {"", "fail;invalid mobile"},        {"138a0013800", "fail;invalid mobile"},
      {"+", "fail;invalid mobile"},       {"86 13800138000", "fail;invalid mobile"},
      {"++86138", "fail;invalid mobile"}, {"138-0013", "fail;invalid mobile"},
      {"+8613800138000", "success;"},     {"13800138000", "success;"},
  };
  Reply r;
  for (const Case& c : cases) {
    Answer a = CallSend(r, sim.Url(), 1, "REF1", c.mobile, "x");
    EXPECT_EQ(a.rc, 0) << c.mobile;
    EXPECT_EQ(a.text.rfind(c.reply, 0), 0u) << "'" << c.mobile << "': " << a.text;
  }
  // Six of the eight mobiles are refused and cost nothing; the two accepted ones take one segment
  // each, so the balance goes from 1000 to 998.
  EXPECT_EQ(sim.AccountField("u", "rejected"), "6");
  EXPECT_EQ(sim.AccountField("u", "segments"), "2");
  EXPECT_EQ(sim.AccountField("u", "balance"), "998");
}

}  // namespace
}  // namespace sptavrel::testing
