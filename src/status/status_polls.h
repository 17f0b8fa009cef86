// What becomes of the segments of a page whose status the worker did not write. Those the
// gateway had no status for yet (or could not be asked about) are put off: their next poll is
// pushed back (pkg_sms_send.postponeStatusPoll, StatusPollSeconds doubling to
// StatusPollMaxSeconds), so a waiting segment costs nothing between its polls. Those the worker
// did not get to (a stop came) or whose status it could not write are handed back
// (pkg_sms_send.releaseStatusPolls): due at once for any worker, instead of only once the lease
// the fetch gave them runs out. Either call touches only the rows this worker's lease holds, and
// each is made once per page, at its end.
#pragma once

#include <string>

#include "platform/db/db.h"

namespace sptavrel {

class PagePolls {
 public:
  explicit PagePolls(db::Connection* connection)
      : postpone_(connection, "pkg_sms_send.postponeStatusPoll"),
        release_(connection, "pkg_sms_send.releaseStatusPolls") {}

  void Postpone(const std::string& sendserial) { Append(postponed_, sendserial); }
  void HandBack(const std::string& sendserial) { Append(handed_back_, sendserial); }
  // Settles every segment added since the last successful Flush. Throws db::DbError, keeping
  // what it could not settle for the next Flush.
  void Flush();

 private:
  static void Append(std::string& list, const std::string& sendserial);
  static void Call(db::StoredProc& proc, std::string& list);

  db::StoredProc postpone_;
  db::StoredProc release_;
  std::string postponed_;    // comma list
  std::string handed_back_;  // comma list
};

}  // namespace sptavrel
