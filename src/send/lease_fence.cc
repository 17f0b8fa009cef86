/*
 * Reads the SendLeaseSeconds parameter as a positive number; text that does not parse, 0 and
 * negative values give 600.
 */
#include "src/send/lease_fence.h"

#include <optional>

#include "platform/text/text.h"
#include "src/common/untpub.h"

namespace sptavrel {

int32_t ConfiguredLeaseSeconds(db::Connection& connection) {
  const std::optional<int32_t> lease =
      text::ParseInt32(text::Trim(TDBMgr::GetParameter(connection, "SendLeaseSeconds", "600")));
  return lease && *lease > 0 ? *lease : 600;
}

}  // namespace sptavrel
