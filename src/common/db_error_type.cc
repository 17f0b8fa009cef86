#include <array>

#include "platform/text/text.h"
#include "src/common/untpub.h"

namespace sptavrel {
namespace {

// Oracle, provider and MySQL texts of a lost connection come first, in the order the workers
// have always tested them; the texts of this platform's client follow.
constexpr std::array<std::string_view, 21> kLostConnectionMarkers = {
    "ORA-03114",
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
    "TERMINATING CONNECTION",
};

}  // namespace

bool TDBErrorType::IsConnectionLost(std::string_view message) {
  const std::string upper = text::AsciiUpper(message);
  for (std::string_view marker : kLostConnectionMarkers) {
    if (upper.find(marker) != std::string::npos) return true;
  }
  return false;
}

}  // namespace sptavrel
