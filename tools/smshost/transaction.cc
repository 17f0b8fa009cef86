/*
 * Sends single statements over a connection and builds the transaction from them: BEGIN on
 * construction, then either COMMIT or, from the destructor, ROLLBACK.
 */
#include "tools/smshost/transaction.h"

namespace sptavrel::host {

void ExecSql(db::Connection& db, const std::string& sql) {
  db::Query q(&db);
  q.SetSQL(sql);
  q.Execute();
}

std::string QueryText(db::Connection& db, const std::string& sql) {
  db::Query q(&db);
  q.SetSQL(sql);
  q.Open();
  std::string value = q.IsEmpty() ? "" : q.FieldAsString("v");
  q.Close();
  return value;
}

Transaction::Transaction(db::Connection& db) : db_(db) { ExecSql(db_, "BEGIN"); }

Transaction::~Transaction() {
  if (done_) return;
  try {
    ExecSql(db_, "ROLLBACK");
  } catch (...) {
    // A lost connection: the server has rolled the transaction back itself.
  }
}

void Transaction::Commit() {
  ExecSql(db_, "COMMIT");
  // Set only after COMMIT has returned: if it throws, the destructor still tries to roll back.
  done_ = true;
}

}  // namespace sptavrel::host
