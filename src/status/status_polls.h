// The segments of one pass that the gateway had no status for yet (or could not be asked
// about): their next poll is pushed back in the database with one call at the end of the pass,
// so a waiting segment is not asked about again at once, pass after pass.
#pragma once

#include <string>

#include "platform/db/db.h"

namespace sptavrel {

class PostponedPolls {
 public:
  explicit PostponedPolls(db::Connection* connection)
      : proc_(connection, "pkg_sms_send.postponeStatusPoll") {}

  void Add(const std::string& sendserial);
  // Pushes back every segment added since the last Flush. Throws db::DbError; the segments are
  // then simply asked about again at the next pass.
  void Flush();

 private:
  db::StoredProc proc_;
  std::string serials_;  // comma list
};

}  // namespace sptavrel
