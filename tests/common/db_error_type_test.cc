/*
 * Checks TDBErrorType::IsConnectionLost on message text alone: each marker has to be found inside
 * a longer message and in lower case, while near misses and unrelated errors have to be rejected.
 * A marker added to the first list needs a look at the second, since a short one could match the
 * rejected messages.
 */
#include <gtest/gtest.h>

#include "src/common/untpub.h"

namespace sptavrel {
namespace {

TEST(IsConnectionLostTest, FindsEveryMarkerInAnyAsciiCase) {
  const char* markers[] = {"ORA-03114",
                           "ORA-12571",
                           "ORA-01098",
                           "ORA-01089",
                           "ORA-03113",
                           "ORA-12535",
                           "ORA-03135",
                           "ORA-25408",
                           "连接失败",
                           "一般性网络错误",
                           "不存在或拒绝访问",
                           "会话已超时",
                           "超时已过期",
                           "LOST CONNECTION TO MYSQL SERVER DURING QUERY",
                           "MYSQL SERVER HAS GONE AWAY",
                           "ERRNO: 13",
                           "CAN'T CONNECT TO MYSQL SERVER",
                           "ORA-12710",
                           "NO CONNECTION TO THE SERVER",
                           "SERVER CLOSED THE CONNECTION UNEXPECTEDLY",
                           "TERMINATING CONNECTION"};
  for (std::string marker : markers) {
    // Text on both sides of the marker shows that it may stand in the middle of a message.
    EXPECT_TRUE(TDBErrorType::IsConnectionLost("step failed: " + marker + " (detail)")) << marker;
    std::string lower;
    // Shifts only A to Z, 'O' (79) becoming 'o' (111); the bytes of the Chinese markers pass
    // through unchanged.
    for (char c : marker) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    EXPECT_TRUE(TDBErrorType::IsConnectionLost(lower)) << lower;
  }
}

TEST(IsConnectionLostTest, OtherErrorsAreNotALostConnection) {
  // Some entries stop just short of a marker: "ORA-0311" lacks the last digit of "ORA-03113", and
  // "errno: 1" that of "ERRNO: 13".
  const char* others[] = {
      "",
      "duplicate key value violates unique constraint \"tsms_sent_segment_uq\"",
      "ORA-00001: unique constraint violated",
      "ORA-0311",
      "连接",
      "errno: 1",
      "connection string is empty",
  };
  for (const char* message : others) {
    EXPECT_FALSE(TDBErrorType::IsConnectionLost(message)) << message;
  }
}

TEST(IsConnectionLostTest, MessageOfThisPlatformsClientIsRecognised) {
  EXPECT_TRUE(TDBErrorType::IsConnectionLost(
      "NO CONNECTION TO THE SERVER: terminating connection due to administrator command"));
  EXPECT_TRUE(TDBErrorType::IsConnectionLost(
      "server closed the connection unexpectedly\n\tThis probably means the server terminated"));
}

}  // namespace
}  // namespace sptavrel
