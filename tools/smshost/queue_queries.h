// The host's own statements on its database: putting a message in the queue, the counts of
// `stats`, and the drained test of `run --until-drained`. All values are bound parameters.
#pragma once

#include <sptavrel/host.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "src/contracts/host_database.h"

namespace sptavrel::host {

struct QueuedMessage {
  int32_t PipeNo = 0;
  std::string Mobile;
  std::string Text;
  bool Advert = false;
};

// Inserts one row into tsms_send with its carrier found by the workers' rule; returns its serial.
int64_t EnqueueMessage(db::Connection& db, const TContentSettings& content,
                       const QueuedMessage& message);

struct QueueStats {
  int64_t Queued = 0, Sent = 0, Waiting = 0, Delivered = 0, Undelivered = 0, Rejected = 0;
};
QueueStats ReadStats(db::Connection& db);

// What a configured sending pipe can take: its child pipe and carrier kinds (0, 1, 2).
struct SendingPipe {
  int32_t PipeNo = 0;
  std::vector<int> Carriers;
};
// Queue rows of this channel that one of the pipes can still take.
int64_t TakeableRows(db::Connection& db, const std::vector<SendingPipe>& pipes);
// Archived segments of the last `in_day` days still waiting for their status.
int64_t WaitingSegments(db::Connection& db, int32_t in_day);

}  // namespace sptavrel::host
