/*
 * Runs the gateway calls against a simulated gateway and checks replies, request bodies and
 * errors. The plain calls return the reply text or throw GatewayError, while Submit on the object
 * from MakeTavrelGateway reports a failure as an Outcome, from which RejectCauseOf tells the
 * class. Each test starts its own GatewaySim and sets a fault before the call that is to meet it.
 */
#include <gtest/gtest.h>

#include "src/contracts/gateway_replies.h"
#include "src/contracts/tavrel_calls.h"
#include "src/contracts/tavrel_gateway.h"
#include "tests/fixtures/gateway_sim.h"

namespace sptavrel {
namespace {

using testing::GatewaySim;

constexpr char kPass1Digest[] = "a722c63db8ec8625af6cf71cb8c2d939";  // MD5 of "pass1"

TEST(GatewayContractCalls, EachOperationReturnsTheReplyAsUtf8) {
  GatewaySim sim({"--account", "用户:pass1:9"});
  EXPECT_EQ(GatewayGetInfo(sim.Url(), "用户", kPass1Digest), "1;REF1;9");
  EXPECT_EQ(GatewayGetInfo(sim.Url(), "张三's", kPass1Digest), "unknown user 张三's");
  std::string sent = GatewaySend(sim.Url(), 1, "REF1", "13800138000", "你好''");
  // Fatal on failure, because the status query below takes its reference from this reply.
  ASSERT_TRUE(IsSendAccepted(sent)) << sent;
  // The content travels as percent-encoded UTF-8, and both apostrophes arrive, each as %27.
  EXPECT_EQ(sim.LastBody("Send"),
            "accountno=1&accountref=REF1&mobile=13800138000&content=%E4%BD%A0%E5%A5%BD%27%27");
  EXPECT_EQ(GatewayGetStatus(sim.Url(), 1, "REF1", SendReference(sent)), "0;");
}

TEST(GatewayContractCalls, AFailedCallThrowsGatewayErrorWithTheLibrarysCause) {
  GatewaySim sim({"--account", "u:p:9"});
  sim.SetFault("http500");
  try {
    GatewaySend(sim.Url(), 1, "REF1", "138", "x");
    FAIL() << "no error";
  } catch (const GatewayError& e) {
    EXPECT_NE(std::string(e.what()).find("HTTP 500"), std::string::npos) << e.what();
  }
  EXPECT_THROW(GatewayGetInfo(sim.Url() + "?x=1", "u", "p"), GatewayError);
  EXPECT_THROW(GatewayGetStatus("", 1, "REF1", "R"), GatewayError);
}

// The class of a failed send is told from what the client library said of the call, as its
// failures really come, never from their text.
TEST(GatewayContractCalls, AFailedSendsCauseFallsIntoItsClass) {
  GatewaySim sim({"--account", "u:p:9"});
  auto submit = [](const std::string& url) {
    return MakeTavrelGateway({url, "u", "p"}, {})->Submit({1, "REF1", ""}, "13800138000", "x");
  };
  // The gateway answers this call, so the refusal comes from its reply and not from a failed
  // connection.
  const Outcome refused = MakeTavrelGateway({sim.Url(), "u", "p"}, {})
                              ->Submit({7, "REF7", ""}, "13800138000", "x");  // unknown account
  EXPECT_EQ(RejectCauseOf(refused), TRejectCause::Refused) << refused.Reply;
  sim.SetFault("http500");
  const Outcome http = submit(sim.Url());
  EXPECT_EQ(RejectCauseOf(http), TRejectCause::HttpStatus) << http.Reply;
  EXPECT_EQ(http.HttpStatus, 500);
  sim.SetFault("drop");
  EXPECT_EQ(RejectCauseOf(submit(sim.Url())), TRejectCause::Transport);
  // Port 1 is expected to have no listener, so connecting fails. The two addresses below are
  // unusable in themselves, one empty and one with a query, and fall into Other.
  EXPECT_EQ(RejectCauseOf(submit("http://127.0.0.1:1/t")), TRejectCause::Transport);
  EXPECT_EQ(RejectCauseOf(submit("")), TRejectCause::Other);
  EXPECT_EQ(RejectCauseOf(submit(sim.Url() + "?q=1")), TRejectCause::Other);
}

}  // namespace
}  // namespace sptavrel
