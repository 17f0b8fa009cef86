/*
 * Checks how the gateway's semicolon-separated reply texts are read. ParseAccountInfo splits an
 * account reply; JudgeSend sorts a send reply into held, accepted or rejected, and SendReference
 * or SendCause then takes the useful part out of it; DecideStatus reads a delivery report. The
 * functions work on the text alone, so the tests are tables of replies and results. Many tables
 * include bytes that are not UTF-8 or a very long field, which must pass through whole.
 */
#include "src/contracts/gateway_replies.h"

#include <gtest/gtest.h>

#include <string>

namespace sptavrel {
namespace {

// Long enough to show that no field is cut to a fixed size.
const std::string kLongRef(100000, 'R');

TEST(ParseAccountInfo, ReadsNumberReferenceAndBalanceFromTheFields) {
  // A number that cannot be read as a 32-bit integer becomes 0, and the other fields are still
  // used: 2147483648 is one above the largest value. In 7;A;3;4 splitting ends at the second
  // semicolon, so the balance is 3;4.
  struct Case {
    std::string reply;
    int32_t no;
    std::string ref, balance;
  } cases[] = {
      {"12;ABC;300", 12, "ABC", "300"},
      {"abc;ABC;300", 0, "ABC", "300"},  // not a whole number
      {"2147483648;A;1", 0, "A", "1"},   // beyond 32 bits
      {"-3;A;1", -3, "A", "1"},
      {"12;300", 12, "", "300"},  // one ';': no reference, balance after it
      {"12;;", 12, "", ""},
      {";;", 0, "", ""},
      {";", 0, "", ""},
      {"7;A;3;4", 7, "A", "3;4"},  // the balance is everything after the second
      {"7;" + kLongRef + ";9", 7, kLongRef, "9"},
      {"5;\xff\xfe;\x80", 5, "\xff\xfe", "\x80"},  // bytes that are not UTF-8 pass unchanged
  };
  for (const Case& c : cases) {
    auto info = ParseAccountInfo(c.reply);
    // Messages show the first 40 bytes of the reply, since one case is over 100000 bytes long.
    ASSERT_TRUE(info.has_value()) << c.reply.substr(0, 40);
    EXPECT_EQ(info->AccountNo, c.no) << c.reply.substr(0, 40);
    EXPECT_EQ(info->AccountRef, c.ref) << c.reply.substr(0, 40);
    EXPECT_EQ(info->Balance, c.balance) << c.reply.substr(0, 40);
  }
}

TEST(ParseAccountInfo, AReplyWithoutSemicolonIsAnErrorText) {
  for (const char* reply : {"", "unknown user", "Access violation at address 0", "\xff"}) {
    EXPECT_FALSE(ParseAccountInfo(reply).has_value()) << reply;
  }
}

TEST(ParseAccountInfo, BalanceIsTheThirdOfThreeFieldsTheSecondOfTwo) {
  EXPECT_EQ(ParseAccountInfo("1;REF1;250")->Balance, "250");
  EXPECT_EQ(ParseAccountInfo("1;250")->Balance, "250");
  // A lone number has no semicolon, so it is taken for an error text and not for a balance.
  EXPECT_FALSE(ParseAccountInfo("250").has_value());
}

// The contract is the word anywhere in the reply: "fail;unsuccessful" counts as accepted, as
// the gateway's rule has it, and must stay so.
TEST(IsSendAccepted, AcceptedExactlyWhenTheLowerCasedReplyContainsSuccess) {
  struct Case {
    std::string reply;
    bool accepted;
  } cases[] = {
      {"success;0;R1", true},      {"SUCCESS;0;R1", true},    {"unsuccessful", true},
      {"fail;unsuccessful", true}, {"\xffSuCcEsS\xfe", true}, {"fail;success", true},
      {"fail;no balance", false},  {"succes", false},         {"", false},
      {"s u c c e s s", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSendAccepted(c.reply), c.accepted) << c.reply;
}

// A hold is judged before the word "success": a held account sent nothing, whatever its cause
// says, while "fail;unsuccessful" stays an acceptance.
TEST(JudgeSend, HeldWhenTheReplyBeginsWithHoldThenAcceptedByTheWordThenRejected) {
  // The reply must start with hold and its semicolon, in upper or lower case. So
  // holding;success;R1 goes on to the word test and is accepted, while a bare hold, or one after a
  // space, is rejected.
  struct Case {
    std::string reply;
    SendVerdict verdict;
  } cases[] = {
      {"hold;insufficient balance", SendVerdict::Held},
      {"HOLD;rate limit exceeded", SendVerdict::Held},
      {"Hold;", SendVerdict::Held},
      {"hold;unsuccessful", SendVerdict::Held},
      {"hold;success;0;R1", SendVerdict::Held},
      {"fail;unsuccessful", SendVerdict::Accepted},
      {"success;0;R1", SendVerdict::Accepted},
      {"holding;success;R1", SendVerdict::Accepted},
      {" hold;x", SendVerdict::Rejected},
      {"hold", SendVerdict::Rejected},
      {"fail;hold;x", SendVerdict::Rejected},
      {"fail;insufficient balance", SendVerdict::Rejected},
      {"", SendVerdict::Rejected},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JudgeSend(c.reply), c.verdict) << c.reply;
    // Both functions must agree on each case, so a change to the hold rule has to reach the two of
    // them.
    EXPECT_EQ(IsSendHeld(c.reply), c.verdict == SendVerdict::Held) << c.reply;
  }
  EXPECT_EQ(SendCause("hold;insufficient balance"), "insufficient balance");
}

TEST(SendReference, IsTheTextAfterTheSecondSemicolon) {
  // With one semicolon the reference is what follows it, and with none it is the whole reply. An
  // empty last field, as in success;;, gives an empty reference and does not fall back.
  struct Case {
    std::string reply, reference;
  } cases[] = {
      {"success;0;R1", "R1"},     {"success;R1", "R1"}, {"success", "success"},
      {"success;0;R;x", "R;x"},   {"success;;", ""},    {"success;0;" + kLongRef, kLongRef},
      {"success;0;\xc3", "\xc3"},
  };
  for (const Case& c : cases) EXPECT_EQ(SendReference(c.reply), c.reference) << c.reply;
}

TEST(SendCause, IsTheTextAfterTheFirstSemicolon) {
  // A reply without a semicolon is its own cause, so a plain error text is not lost.
  struct Case {
    std::string reply, cause;
  } cases[] = {
      {"fail;no balance", "no balance"},
      {"fail", "fail"},
      {"fail;a;b", "a;b"},
      {";", ""},
      {"", ""},
      {"fail;\xff", "\xff"},
  };
  for (const Case& c : cases) EXPECT_EQ(SendCause(c.reply), c.cause) << c.reply;
}

TEST(DecideStatus, EmptySemicolonOrOneCharacterMeanNoStatusYet) {
  // The last reply is one character but three bytes in UTF-8, so the length has to be counted in
  // characters.
  for (const char* reply : {"", ";", "0", "x", "你"}) {
    EXPECT_EQ(DecideStatus(reply), StatusDecision::NoStatus) << reply;
  }
}

TEST(DecideStatus, DeliveredWhenTheFirstSemicolonIsTheLastCharacter) {
  // What stands before the semicolon does not matter, so 00; is delivered too. In 0;; the first
  // semicolon is not the last character, and ab has none at all; both mean failed.
  struct Case {
    std::string reply;
    StatusDecision decision;
  } cases[] = {
      {"0;", StatusDecision::Delivered},    {"00;", StatusDecision::Delivered},
      {"送达;", StatusDecision::Delivered}, {"1;UNDELIV", StatusDecision::Failed},
      {"ab", StatusDecision::Failed},       {";x", StatusDecision::Failed},
      {";;", StatusDecision::Failed},       {"0;;", StatusDecision::Failed},
      {"\xff\xfe", StatusDecision::Failed}, {kLongRef, StatusDecision::Failed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecideStatus(c.reply), c.decision) << c.reply.substr(0, 40);
  }
  EXPECT_STREQ(StatusCode(StatusDecision::Delivered), "0");
  EXPECT_STREQ(StatusCode(StatusDecision::Failed), "1");
}

}  // namespace
}  // namespace sptavrel
