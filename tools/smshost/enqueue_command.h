// `smshost enqueue`: one message from the command line, or many from a CSV file (mobile,text
// [,advert] rows) in one transaction, so that a bad file queues nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/smshost/host_session.h"
#include "tools/smshost/pipe_plan.h"

namespace sptavrel::host {

struct EnqueueOptions {
  int32_t PipeNo = 0;
  std::string Mobile, Text;
  bool Advert = false;
  std::string Csv;  // a file, or "-" for standard input; empty: the single message
  // The file's bytes when they were read before root took the service's identity (the
  // operator's file may be out of the service user's reach); nullopt: read it when it is used.
  std::optional<std::string> CsvBytes;
};

// Returns the exit code: 0 queued (with warnings on standard error), 65 refused input (nothing
// queued), 66 a CSV file that cannot be read.
int EnqueueCommand(HostSession& session, const PipePlan& plan, const EnqueueOptions& options);

}  // namespace sptavrel::host
