// The life of a segment in its worker's ledger, as one table: every state a segment can be in,
// and every step that moves it on. The ledger moves each of its segments through Advance, so a
// step taken out of order (an archive record before the journal knows of the call, a segment
// done before its record is committed) is a fault the ledger refuses at once rather than a
// repeat or a loss found weeks later. docs/send.md tells the same table with where each state
// is kept.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>

namespace sptavrel {

enum class SegmentState : uint8_t {
  Leased,         // fetched: its queue row is leased to this worker's holder
  InFlight,       // the journal holds its begin: the gateway is being (or may have been) asked
  HeldByAccount,  // the gateway held the account and sent nothing: it goes out with its message
  Replied,        // the journal holds what became of the call; its archive record is under way
  NotDelivered,  // the gateway could not be reached, or said "not now": it goes out once it answers
  Archived,      // its archive record is committed (or found committed, or another sender's)
  Stranded,      // the database refuses its record for good: its message is left to the operator
  Done,          // the journal knows it is archived: nothing of it is pending
};

enum class SegmentEvent : uint8_t {
  Begun,        // the begin record is written, before the gateway call
  Answered,     // the outcome record is written: accepted, or rejected
  HeldBack,     // the outcome record says held, and the segment is done without an archive record
  Undelivered,  // the outcome record says unavailable, and the segment is done, unarchived
  Doubted,      // a call found in flight when the process had died: its outcome is unknown
  Resent,       // such a call made once more, its begin recorded first
  // such a call whose archive record is there all the same: its outcome had come, and only its
  // record in the journal was lost (a write cut short)
  FoundRecorded,
  Recorded,  // the archive record is committed, or was there already
  Refused,   // the database refused the record for good, and its message is stranded
  Settled,   // the done record is written
};

struct SegmentTransition {
  SegmentState From;
  SegmentEvent On;
  SegmentState To;
};

// Every step there is.
std::span<const SegmentTransition> SegmentTransitions();

// A step the table has not: a fault of the ledger's own code.
class SegmentStepError : public std::logic_error {
  using std::logic_error::logic_error;
};

// The state `on` leads to from `from`. Throws SegmentStepError when the table has no such step.
SegmentState Advance(SegmentState from, SegmentEvent on);

const char* StateName(SegmentState state);
const char* EventName(SegmentEvent event);

}  // namespace sptavrel
