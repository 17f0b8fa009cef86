// The segments of a page the worker hands back: those it did not get to (a stop came) and those
// whose status it could not write. pkg_sms_send.releaseStatusPolls makes them due again at once,
// for any worker, instead of only once the lease the fetch gave them runs out (the fetch has put
// every other segment of the page off by its next step already). One call per page, at its end,
// touching only the rows this worker's lease holds.
#pragma once

#include <string>

#include "platform/db/db.h"

namespace sptavrel {

class PagePolls {
 public:
  explicit PagePolls(db::Connection* connection)
      : release_(connection, "pkg_sms_send.releaseStatusPolls") {}

  void HandBack(const std::string& sendserial);
  // Hands back every segment added since the last successful Flush. Throws db::DbError, keeping
  // them for the next Flush.
  void Flush();

 private:
  db::StoredProc release_;
  std::string handed_back_;  // comma list
};

}  // namespace sptavrel
