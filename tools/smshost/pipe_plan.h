// The pipes of Tavrel.ini as the workers will see them: which send, to which carriers, which
// collects status. Read by smshost itself (the plug-in keeps its own copy) for the drained test,
// the checks of enqueue, the counts of stats and the start-up banner.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/smshost/queue_queries.h"

namespace sptavrel::host {

struct PlannedPipe {
  int32_t PipeNo = 0;
  std::string Name;
  std::string Address;
  int32_t SendWorkers = 0;    // 0: this pipe sends nothing (also when its PipeNo repeats)
  std::vector<int> Carriers;  // 0 China Mobile, 1 China Unicom, 2 China Telecom
  bool Status = false;        // served by the status worker (the first such pipe only)
  int32_t InDay = 7;
};

struct PipePlan {
  std::vector<PlannedPipe> Pipes;  // in file order
  bool Status = false;             // some pipe collects status
  int32_t InDay = 7;               // of the pipe the status worker serves

  const PlannedPipe* Find(int32_t pipe_no) const;  // the first with that number, or nullptr
  std::vector<SendingPipe> Sending() const;
  int32_t Workers() const;  // send workers of all pipes
};

PipePlan ReadPlan(const std::string& tavrel_ini);

// "China Mobile, China Unicom" for carrier kinds.
std::string CarrierNames(const std::vector<int>& carriers);

}  // namespace sptavrel::host
