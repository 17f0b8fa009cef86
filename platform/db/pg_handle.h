// libpq behind the data-access layer: owners of PGconn and PGresult, the one place that runs a
// statement and turns a failure into a DbError. Internal to platform/db.
#pragma once

#include <libpq-fe.h>

#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/db/db.h"

namespace sptavrel::db {

struct PgConnCloser {
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct PgResultClearer {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgConnPtr = std::unique_ptr<PGconn, PgConnCloser>;
using PgResultPtr = std::unique_ptr<PGresult, PgResultClearer>;

// Text put in front of every error that means the server is out of reach.
inline constexpr const char kNoConnection[] = "NO CONNECTION TO THE SERVER: ";

// One bound value: text, an integer already checked and written in decimal, an array of either
// written as the server's array literal, or a value whose type the server infers from the
// statement (plain queries).
struct BoundValue {
  enum Kind { Text, Integer, TextArray, IntegerArray, Untyped };
  std::string text;
  Kind kind = Text;
};

// How long one statement may wait for its answer, and a flag that ends the wait early.
struct CallBound {
  Millis timeout{30000};
  const std::atomic<bool>* interrupt = nullptr;
};

// Connects with client_encoding UTF8 and ISO dates, a connect time-out and TCP keepalives unless
// the conninfo sets its own; throws DbError (a connection error), also when `*interrupt` turns
// true meanwhile.
PgConnPtr PgConnect(const std::string& conninfo, const std::atomic<bool>* interrupt = nullptr);

// A connection and the statements prepared on it. Reset with the connection: a new session
// knows none of them.
struct PgSession {
  PgConnPtr conn;
  std::unordered_map<std::string, std::string> prepared;  // statement text and types -> name
  int statements = 0;
  bool pending = false;  // a statement or a batch was sent and its results not yet taken
  void Reset();
};

// Sends one statement with bound parameters (text format, lengths given), prepared on the
// session first when `prepare` and it is new there; does not wait for its result. Throws
// DbError; one that means a lost connection carries kNoConnection in front of the message.
void PgSend(PgSession& session, const std::string& sql, const std::vector<BoundValue>& values,
            const CallBound& bound, bool prepare = true);
// Waits at most `bound` for the result of the statement sent last. A statement abandoned for
// its time-out or the interrupt leaves the session in no known state, so it is reset before the
// error is thrown.
PgResultPtr PgWait(PgSession& session, const CallBound& bound);
// PgSend, then PgWait.
PgResultPtr PgRun(PgSession& session, const std::string& sql, const std::vector<BoundValue>& values,
                  const CallBound& bound, bool prepare = true);

// One statement of a batch: its text and values; `prepare` as for PgSend.
struct BatchStatement {
  std::string sql;
  std::vector<BoundValue> values;
  bool prepare = true;
};

// Sends the statements in pipeline mode with one sync after them, flushed whole, without waiting
// for their results; a session the server ended meanwhile is told here. Nothing else may run on
// the session until PgWaitBatch (PgSend and PgSendBatch refuse to). Throws DbError (the session
// reset) when the batch cannot be sent.
void PgSendBatch(PgSession& session, const std::vector<BatchStatement>& statements,
                 const CallBound& bound);
// Takes every result of the `count` statements sent, within `bound` from now. Throws the
// DbError of the first statement that failed, its index in `*failed_at`; of the connection (the
// session reset, `*failed_at` the statements' count) when the exchange itself fails.
void PgWaitBatch(PgSession& session, size_t count, const CallBound& bound, size_t* failed_at);

// The error of a failed result (or, without one, of the connection).
DbError ResultError(PGconn* conn, const PGresult* res);

struct Connection::Impl : PgSession {};

// The connection's call time-out and interrupt, as a statement's bound.
CallBound BoundOf(const Connection& connection);

// Runs one statement on `connection`, opening it first when it is closed or broken, within the
// connection's call time-out and interrupt.
PgResultPtr RunOn(Connection* connection, const std::string& sql,
                  const std::vector<BoundValue>& values);
// The same in two steps: sent without waiting, and its result taken later. Nothing else may run
// on the connection in between.
void SendOn(Connection* connection, const std::string& sql, const std::vector<BoundValue>& values);
PgResultPtr WaitOn(Connection* connection);

// True for SQLSTATEs of a connection that is gone or going: class 08, 57P01 to 57P03.
bool IsConnectionState(const std::string& sqlstate);

}  // namespace sptavrel::db
