// The plain loop the pipeline is measured against: the same database calls (getUnsendSms,
// sendArchive, GetUnsignStatusSMS, doFail_tavrel, with the same parameters, through the
// data-access layer) and the same gateway requests (the segments SplitContent makes, through
// the gateway client), made by N sending threads and one status thread, with nothing else:
// no pauses, no log, no worker machinery.
#pragma once

#include <cstdint>
#include <string>

namespace sptavrel::e2e {

struct BaselinePlan {
  std::string ConnInfo;
  std::string GatewayUrl;
  int32_t Pipes = 1;
  int32_t Workers = 1;  // sending threads in all; thread t serves pipe t % Pipes + 1
  int32_t FetchMaxCnt = 500;
  int32_t BatchPauseMs = 0;  // a sending thread's pause after each batch (the workers take 200)
};

// Sends until every sending thread finds its pipe's queue empty, then collects status until
// none is waiting. Returns 0, or 1 after printing the first error to stderr.
int RunBaselineLoop(const BaselinePlan& plan);

}  // namespace sptavrel::e2e
