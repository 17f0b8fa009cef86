// One transaction on the host's connection: rolled back unless committed, so that a command that
// fails half-way leaves the database as it found it.
#pragma once

#include <string>

#include "platform/db/db.h"

namespace sptavrel::host {

// A plain statement without rows or parameters. Throws db::DbError.
void ExecSql(db::Connection& db, const std::string& sql);
// The column "v" of the first row of a query without parameters ("" without a row).
std::string QueryText(db::Connection& db, const std::string& sql);

class Transaction {
 public:
  explicit Transaction(db::Connection& db);  // BEGIN; throws db::DbError
  ~Transaction();                            // ROLLBACK unless committed; never throws
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit();  // throws db::DbError

 private:
  db::Connection& db_;
  bool done_ = false;
};

}  // namespace sptavrel::host
