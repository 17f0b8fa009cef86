// The one rule for database errors: which ones a worker takes the reconnect-and-retry path for
// (db_reconnect.h), which it acts on in its own way, and which end it. Told by SQLSTATE, from
// one table; the contract's own refusals carry codes of their own (class SA), so no rule reads
// an error's text, but for a client-side failure that has no state (a lost connection).
#pragma once

#include <exception>
#include <string>

namespace sptavrel {

enum class DbFailure {
  Transient,    // a lost connection, a cancelled or read-only statement, a busy server: retry
  HolderInUse,  // another live session holds the worker's holder (SA002)
  NoSession,    // the session lost its settings: a pooler in transaction mode (SA003)
  Duplicate,    // the segment is archived already with another reference (SA001)
  NotQueued,    // the message is no longer queued and the segment was never archived (P0002)
  Refused,      // the database refuses this record: its data or a constraint (classes 22, 23, a
                // trigger's own exception P0001); another record may well be taken
  Fatal,        // the contract itself fails (a missing procedure or column), or anything else
};

DbFailure ClassifyDbFailure(const std::exception& e);
// What two failures share when they are the same kind, for log lines: the SQLSTATE, or the text
// of an error that has none.
std::string FailureKind(const std::exception& e);

}  // namespace sptavrel
