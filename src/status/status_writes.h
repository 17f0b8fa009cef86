// The outcomes the gateway told during a pass, written in batches: BEGIN, one call of the uplink
// package's doFail_tavrel_batch with the batch's segments and statuses as arrays (one statement
// on the server) and COMMIT in one exchange, so a page of statuses costs the server a few
// wakeups, statements and commits instead of one of each per segment. A database without that
// procedure (an older one, or a host that made doFail_tavrel its own and dropped the batch form)
// is given one doFail_tavrel call per segment in the batch from then on. A batch that fails is
// rolled back, its failure handed to `failed` (which logs it and reconnects as the worker does
// for any write), and its outcomes to `write_one` one by one, which makes each with the worker's
// own retries: the gateway tells an outcome once, and none is lost to a batch's failure.
//
// Not thread-safe: it belongs to the status worker's thread.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/db.h"

namespace sptavrel {

// The parameters of one doFail_tavrel call: the segment and its status code.
void BindStatusParams(db::StoredProc& proc, const std::string& sendserial, const char* status);

class StatusWrites {
 public:
  static constexpr size_t kBatch = 64;
  using WriteOne = std::function<void(const std::string& sendserial, const char* status)>;
  using Failed = std::function<void(const std::exception& error)>;

  // `package`: the uplink package ("pkg_sms_up").
  StatusWrites(db::Connection* connection, const std::string& package, Failed failed,
               WriteOne write_one);

  void Add(const std::string& sendserial, const char* status);
  bool Full() const { return pending_.size() >= kBatch; }
  // Writes every outcome kept since the last write: true when the batch made them all, false
  // when they were handed to `write_one` after its failure.
  bool Flush();
  // Whether the batches go through doFail_tavrel_batch (false once the database lacked it).
  bool OneCallPerBatch() const { return one_call_; }

 private:
  using Pending = std::vector<std::pair<std::string, const char*>>;
  bool WriteBatch(const Pending& pending);
  void AddCalls(const Pending& pending);

  db::Connection* connection_;
  db::StoredProc scratch_;  // builds each call's parameters; never run
  const std::string batch_proc_;
  bool one_call_ = true;
  db::Batch batch_;
  Failed failed_;
  WriteOne write_one_;
  Pending pending_;
};

}  // namespace sptavrel
