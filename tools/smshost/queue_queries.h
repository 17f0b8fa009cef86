// The host's own statements on its database: putting messages in the queue, the counts of
// `stats`, the status line and /metrics, and the drained test of `run --until-drained`. All
// values are bound parameters.
#pragma once

#include <sptavrel/host.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "src/contracts/host_database.h"

namespace sptavrel::host {

struct QueuedMessage {
  std::string Mobile;
  std::string Text;
  bool Advert = false;
};

// Inserts one row into tsms_send with its carrier found by the workers' rule; returns its serial.
int64_t EnqueueMessage(db::Connection& db, const TContentSettings& content, int32_t pipe_no,
                       const QueuedMessage& message);
// Inserts the rows in batches, calling `progress` with the count done after each batch.
// REQUIRES: the caller's transaction, so that all or none are queued.
void EnqueueMessages(db::Connection& db, const TContentSettings& content, int32_t pipe_no,
                     const std::vector<QueuedMessage>& messages,
                     const std::function<void(size_t)>& progress);

// What a configured sending pipe can take: its child pipe and carrier kinds (0, 1, 2).
struct SendingPipe {
  int32_t PipeNo = 0;
  std::vector<int> Carriers;
};

// Per child pipe of this channel. Queued rows include the leased (held by a live worker, not to
// be confused with the gateway's hold of an account), stranded and unroutable ones;
// sent counts every archived segment, which is then waiting, delivered or failed (refused by the
// gateway or reported undelivered).
struct PipeCounts {
  int64_t Queued = 0, Leased = 0, Stranded = 0, Unroutable = 0;
  int64_t Sent = 0, Waiting = 0, Delivered = 0, Failed = 0;
};
using CountsByPipe = std::map<int32_t, PipeCounts>;

// A pipe's gateway account as its send workers last recorded it (tsms_pipe_account). Balance
// and Cause are the gateway's own texts.
struct AccountRecord {
  std::string Balance;
  std::string Checked;  // when Balance was read, RFC 3339 with the zone's offset; "" never
  bool Held = false;    // the gateway answers its Sends "hold;"
  std::string Cause;
  // The pipe's workers wait for their gateway since then (RFC 3339; "" they do not), and what
  // it last answered.
  std::string GatewayAwaySince;
  std::string GatewayCause;
};
using AccountsByPipe = std::map<int32_t, AccountRecord>;

// A message left queued for the operator.
struct StrandedMessage {
  int32_t PipeNo = 0;
  int64_t Serial = 0;
  std::string Since;  // RFC 3339
  std::string Cause;
};
// The stranded messages of the channel, the oldest first, at most `limit`; `total` all of them.
std::vector<StrandedMessage> StrandedMessages(db::Connection& db, int limit, int64_t& total);

// Queue rows: leased to a live worker, stranded, unroutable (no sending pipe takes it).
void AddQueueCounts(db::Connection& db, const std::vector<SendingPipe>& sending, CountsByPipe& out);
// Archive rows with a serial above `after_serial` (0: all).
void AddArchiveCounts(db::Connection& db, int64_t after_serial, CountsByPipe& out);
// The recorded accounts of this channel's pipes; none from a database without the table.
void AddAccountRecords(db::Connection& db, AccountsByPipe& out);
// Only the queue depth and the segments waiting for status (cheap enough to ask at every scrape).
void AddQueueDepthAndWaiting(db::Connection& db, CountsByPipe& out);
// The application names of this database's sessions that the workers named ("sptavrel ...").
std::vector<std::string> WorkerSessionNames(db::Connection& db);
// The highest archive serial now (0 for an empty archive).
int64_t LastArchiveSerial(db::Connection& db);

// How many of the pipes can still take a queue row of this channel (0: none can): each pipe's
// look stops at its first row, so a long queue costs no more than a short one.
int64_t TakeableRows(db::Connection& db, const std::vector<SendingPipe>& pipes);
// Whether archived segments of the last `in_day` days still wait for their status: 1 or 0.
int64_t WaitingSegments(db::Connection& db, int32_t in_day);

}  // namespace sptavrel::host
