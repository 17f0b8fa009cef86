// What the database knows of a worker's journal: its generation and its length in that
// generation at its last sync before a window of the worker's archive records committed, recorded
// in that window's transaction (pkg_sms_send.setJournalPosition). A journal whose readable part
// ends before that length lost records that were on the disk: it is damaged (journal_damage.h),
// even when it ends cleanly at a record's boundary. Only what was synced is recorded, so a power
// cut (which takes what was never synced) never makes a journal look damaged; a file the worker
// wrote anew since (a later generation) is not compared, and a file of an earlier generation
// than the database knows is a file that went back, or was lost and made again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "platform/env/env.h"
#include "src/common/db_reconnect.h"

namespace sptavrel {

struct JournalPosition {
  uint64_t Generation = 0;
  size_t Length = 0;
  bool operator==(const JournalPosition&) const = default;
};

inline constexpr const char kSetJournalPosition[] = "pkg_sms_send.setJournalPosition";
// How often a worker syncs its journal before a window's commit, so that the position it records
// with the window is at most this far behind.
inline constexpr Millis kJournalSyncEvery{1000};

// setJournalPosition's parameters for the journal of (pipe, worker) of the session's
// installation.
std::vector<db::Parameter> JournalPositionParams(int32_t pipe_no, int32_t worker_no,
                                                 const JournalPosition& position);

// What the database knows of the journal; nullopt when it knows nothing. Throws db::DbError.
std::optional<JournalPosition> ReadJournalPosition(db::Connection& connection, int32_t pipe_no,
                                                   int32_t worker_no);
// Records the position on its own, outside a window. Throws db::DbError.
void RecordJournalPosition(db::Connection& connection, int32_t pipe_no, int32_t worker_no,
                           const JournalPosition& position);

// Runs `call` until it gets through: a transient failure is waited out with the connection's
// reconnector (db_reconnect.h), telling the outage with `tell`. False when a stop was asked
// meanwhile; any other failure is thrown.
bool UntilAnswered(DbReconnector& reconnector, const std::function<void()>& call,
                   const std::function<void(const std::string&)>& tell);

}  // namespace sptavrel
