/*
 * Calls SendArchiveParams, UnsendSmsParams and LongModeFor directly with literal inputs and
 * compares what they return. The archive tests go through Segment, which wraps an outcome, parsed
 * from a gateway reply or made from a failure text, in an otherwise fixed ArchivedSegment.
 * ExpectShapes then checks a whole parameter list by position, while ValueOf picks single values
 * by name. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/text.h"
#include "src/contracts/gateway_replies.h"
#include "src/ledger/archive_record.h"
#include "src/send/fetch_params.h"
#include "src/send/process_row.h"

namespace sptavrel {
namespace {

using db::DataType;

// What is fixed about a parameter whatever its value; direction has no field because ExpectShapes
// demands Input for every entry.
struct Shape {
  const char* name;
  DataType type;
  int size;
};

// Returns the first match. A missing name records a failure and yields an empty string, so a test
// that expects "" still fails instead of passing by accident.
std::string ValueOf(const std::vector<db::Parameter>& params, const std::string& name) {
  for (const auto& p : params)
    if (p.Name == name) return p.Value;
  ADD_FAILURE() << "no parameter " << name;
  return {};
}

// The list has exactly these names, types and sizes, in this order, all inputs.
void ExpectShapes(const std::vector<db::Parameter>& params, const Shape* expected, size_t count) {
  // Must be fatal: the loop indexes params up to count and would read past the end of a shorter
  // list. It returns from this helper only, so the calling test carries on.
  ASSERT_EQ(params.size(), count);
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(params[i].Name, expected[i].name);
    EXPECT_EQ(params[i].Type, expected[i].type);
    EXPECT_EQ(params[i].Size, expected[i].size);
    EXPECT_EQ(params[i].Dir, db::Direction::Input);
  }
}

ArchivedSegment Segment(Outcome result) {
  ArchivedSegment s;
  s.Last = false;
  // Too large for 32 bits.
  s.Serial = 1234567890123LL;
  s.Order = 2;
  // The quote is already doubled here and the test expects the same text back, so building the
  // parameters must not escape it again.
  s.Content = "It''s (2/3)";
  s.User = "tester";
  s.Result = std::move(result);
  s.AdvertText = "【退订回T】";
  s.SplitCount = 1;
  return s;
}

// Position and spelling both count, p_casue included, because ExpectShapes compares index by index
// and by exact name.
TEST(SendArchiveParams, AreTheFifteenOfTheProcedureInOrderWithTheirTypesAndSizes) {
  const Shape expected[] = {
      {"p_del", DataType::String, 10},         {"p_serial", DataType::String, 20},
      {"p_sendserial", DataType::String, 10},  {"p_order", DataType::Integer, 10},
      {"p_content", DataType::String, 2000},   {"p_user", DataType::String, 50},
      {"p_serialmode", DataType::Integer, 10}, {"p_serialresidual", DataType::Integer, 10},
      {"p_spseqint", DataType::Integer, 10},   {"p_spseqstr", DataType::String, 100},
      {"p_adcontent", DataType::String, 4000}, {"p_splitcount", DataType::Integer, 10},
      {"p_spstatus", DataType::String, 10},    {"p_casue", DataType::String, 200},
      {"p_sprptcode", DataType::String, 50},
  };
  const auto params = SendArchiveParams(Segment(OutcomeOfReply("success;0;R1")));
  ExpectShapes(params, expected, std::size(expected));
  // Segment sets nothing for p_sendserial, p_serialmode, p_serialresidual or p_spseqint, yet each
  // must be present as "0".
  EXPECT_EQ(ValueOf(params, "p_sendserial"), "0");
  EXPECT_EQ(ValueOf(params, "p_order"), "2");
  EXPECT_EQ(ValueOf(params, "p_content"), "It''s (2/3)");
  EXPECT_EQ(ValueOf(params, "p_user"), "tester");
  EXPECT_EQ(ValueOf(params, "p_serialmode"), "0");
  EXPECT_EQ(ValueOf(params, "p_serialresidual"), "0");
  EXPECT_EQ(ValueOf(params, "p_spseqint"), "0");
  EXPECT_EQ(ValueOf(params, "p_adcontent"), "【退订回T】");
  EXPECT_EQ(ValueOf(params, "p_splitcount"), "1");
}

// The cases fix how a reply is read. Success is recognised in any of the three letter cases shown
// and its last part becomes the reference: "success;0;MSG-1" gives "MSG-1", a bare "SUCCESS" gives
// itself. Otherwise the text after the first ';' is the cause, so "fail;a;b" gives "a;b", and
// "denied", having no ';', is the cause as a whole.
TEST(SendArchiveParams, TakeReferenceOrCauseFromTheReplyByItsOutcome) {
  struct Case {
    bool call_failed;
    const char* reply;
    const char *spseqstr, *spstatus, *casue, *sprptcode;
  } cases[] = {
      {false, "success;0;MSG-1", "MSG-1", "0", "", "-99999-"},
      {false, "Success;abc", "abc", "0", "", "-99999-"},
      {false, "SUCCESS", "SUCCESS", "0", "", "-99999-"},
      {false, "fail;no balance", "", "1", "no balance", ""},
      {false, "fail;a;b", "", "1", "a;b", ""},
      {false, "denied", "", "1", "denied", ""},
      {false, "", "", "1", "", ""},
      // A call that failed has no reply: its failure text is the cause, ';' and all.
      {true, "HTTP 500; Internal Server Error", "", "1", "HTTP 500; Internal Server Error", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    const ArchivedSegment s =
        Segment(c.call_failed ? OutcomeOfFailure(c.reply) : OutcomeOfReply(c.reply));
    const auto params = SendArchiveParams(s);
    EXPECT_EQ(ValueOf(params, "p_spseqstr"), c.spseqstr);
    EXPECT_EQ(ValueOf(params, "p_spstatus"), c.spstatus);
    EXPECT_EQ(ValueOf(params, "p_casue"), c.casue);
    EXPECT_EQ(ValueOf(params, "p_sprptcode"), c.sprptcode);
  }
}

TEST(SendArchiveParams, MarkOnlyTheLastSegmentForRemovalAndCarryA64BitSerial) {
  ArchivedSegment s = Segment(OutcomeOfReply("success;0;R"));
  // The largest signed 64-bit value: a detour through 32 bits or a double would change its digits.
  s.Serial = 9223372036854775807LL;
  EXPECT_EQ(ValueOf(SendArchiveParams(s), "p_del"), "0");
  // Only Last changes between the two calls, so the change of p_del can come from nothing else.
  s.Last = true;
  const auto params = SendArchiveParams(s);
  EXPECT_EQ(ValueOf(params, "p_del"), "1");
  EXPECT_EQ(ValueOf(params, "p_serial"), "9223372036854775807");
}

TEST(SendArchiveParams, CutGatewayTextsToTheirSizeAtACharacterBoundary) {
  // Both texts exceed their limits, 150 characters against 100 for p_spseqstr and 250 against 200
  // for p_casue. Sizes count characters, not bytes: the kept reference is 300 of 450 bytes.
  std::string long_ref, long_cause;
  for (int i = 0; i < 150; ++i) long_ref += "参";
  for (int i = 0; i < 250; ++i) long_cause += "因";
  const auto accepted = SendArchiveParams(Segment(OutcomeOfReply("success;0;" + long_ref)));
  const std::string ref = ValueOf(accepted, "p_spseqstr");
  EXPECT_EQ(text::CharCount(ref), 100u);
  EXPECT_EQ(ref, long_ref.substr(0, 100 * 3));  // whole three-byte characters only

  const auto rejected = SendArchiveParams(Segment(OutcomeOfReply("fail;" + long_cause)));
  const std::string cause = ValueOf(rejected, "p_casue");
  EXPECT_EQ(text::CharCount(cause), 200u);
  EXPECT_EQ(cause, long_cause.substr(0, 200 * 3));
}

TEST(UnsendSmsParams, AreTheEightOfTheFetchWithTheWorkersValues) {
  // The values do not arrive in argument order: 7 becomes p_childPipe and 3 becomes p_ThreadNo,
  // which comes after the address. p_pipe, p_mms and p_specifypipe are not among the arguments.
  const auto params = UnsendSmsParams({7, 3, "10.0.0.5", "1,2,", 500});
  const Shape expected[] = {
      {"p_pipe", DataType::String, 10},     {"p_childPipe", DataType::String, 10},
      {"p_clientip", DataType::String, 50}, {"p_ThreadNo", DataType::String, 10},
      {"p_segment", DataType::String, 10},  {"p_rowcnt", DataType::Integer, 20},
      {"p_mms", DataType::String, 10},      {"p_specifypipe", DataType::String, 10},
  };
  const char* values[] = {"44", "7", "10.0.0.5", "3", "1,2,", "500", "0", "0"};
  ExpectShapes(params, expected, std::size(expected));
  // A length mismatch ends only ExpectShapes, not this test, so the loop guards both lengths
  // itself.
  for (size_t i = 0; i < params.size() && i < std::size(values); ++i)
    EXPECT_EQ(params[i].Value, values[i]) << expected[i].name;
}

// Carrier 0 follows m, 1 follows u and 2 follows t. Carrier 3 has no flag of its own: it gets long
// mode when all three are set, but not with m and u alone.
TEST(LongModeFor, FollowsTheCarriersFlagOrAllThreeFlagsForEveryNumber) {
  struct Case {
    bool m, u, t;
    uint8_t carrier;
    bool long_mode;
  } cases[] = {
      {true, true, true, 3, true},    {true, true, true, 0, true},
      {false, true, false, 1, true},  {false, true, false, 0, false},
      {false, true, false, 2, false}, {false, true, false, 3, false},
      {true, false, false, 0, true},  {false, false, true, 2, true},
      {true, true, false, 3, false},  {false, false, false, 1, false},
  };
  for (const Case& c : cases) {
    // The cast matters because a uint8_t would be streamed as a character, not as a number.
    SCOPED_TRACE(testing::Message() << c.m << c.u << c.t << " carrier " << int(c.carrier));
    EXPECT_EQ(LongModeFor(c.m, c.u, c.t, c.carrier), c.long_mode);
  }
}

}  // namespace
}  // namespace sptavrel
