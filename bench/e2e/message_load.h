// The queue of an end-to-end run: N messages, each text unique, every tenth one a long Chinese
// text that takes more than one segment, spread over the pipes in turn, put into tsms_send by one
// bulk statement, their carrier found by the rule the workers use (GetMobileType).
#pragma once

#include <sptavrel/host.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/db/db.h"

namespace sptavrel::e2e {

// The content settings of every run: written into smshost.ini and used for the carrier rule.
TContentSettings BenchContentSettings();

std::string MessageMobile(int64_t n);
std::string MessageText(int64_t n);       // n % 10 == 0: long (over 70 characters), else short
std::string ShortMessageText(int64_t n);  // one segment

struct QueuePlan {
  int64_t Messages = 20000;
  int32_t Pipes = 1;
  // Leased to a holder that never fetches, so that the workers find nothing until
  // ReleaseHeldRows; the rows still count as queued (smshost does not think them drained).
  bool Held = false;
  bool OneSegment = false;  // every text short (ShortMessageText), none long
};

// Throws db::DbError.
void LoadQueue(db::Connection& db, const TContentSettings& content, const QueuePlan& plan);
// The child pipe of rows that no run takes.
inline constexpr int32_t kOtherPipe = 99;
// Rows of another child pipe (kOtherPipe) that no run takes: `archived` archive rows a month old, with
// their status, loaded in bulk, then vacuumed, analysed and checkpointed, as a database that has
// held them for a while; and then `queued` queue rows, after that last ANALYZE (a campaign the
// statistics do not know of yet). Throws db::DbError.
void SeedOtherPipe(db::Connection& db, int64_t archived, int64_t queued);
// Hands the held rows to whoever fetches next; returns how many there were.
int64_t ReleaseHeldRows(db::Connection& db);

// Column n of the first row of `sql` as a number (0 for no row or NULL). Throws db::DbError.
int64_t QueryNumber(db::Connection& db, const std::string& sql,
                    const std::vector<std::string>& params = {});

}  // namespace sptavrel::e2e
