// Parameters of a send worker's fetch of its batch (pkg_sms_send.getUnsendSms). A pure function:
// it builds the list, the caller binds it (BindParams).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/db/db.h"

namespace sptavrel {

// What a worker asks its fetch for.
struct FetchRequest {
  int32_t PipeNo = 0;
  int32_t ThreadNo = 0;
  std::string ClientIp;
  std::string CarrierList;  // "0,1,2," style
  int32_t RowCount = 0;     // FetchMaxCnt of the pipe at the time of the fetch
};

// getUnsendSms parameters in their order.
std::vector<db::Parameter> UnsendSmsParams(const FetchRequest& request);

}  // namespace sptavrel
