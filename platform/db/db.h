// Data-access layer over libpq, in the shape of the ADO objects the workers were written for:
// a connection, stored-procedure commands with named parameters, and queries. libpq stays
// behind this header. Parameters are always bound, never formatted into SQL text.
//
// Thread safety: a Connection and its commands belong to one thread at a time, except
// ConnectionString()/SetConnectionString(), which any thread may call (workers copy the host's
// connection string while the host may reconnect).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/env/env.h"

namespace sptavrel::db {

// Every error of this layer. what() carries the server's or client's own message; an error raised
// while the connection is bad, or with SQLSTATE class 08 or 57P01-57P03, carries the text
// "NO CONNECTION TO THE SERVER" in front of it.
class DbError : public std::runtime_error {
 public:
  DbError(const std::string& message, std::string sqlstate = {})
      : std::runtime_error(message), sqlstate_(std::move(sqlstate)) {}
  const std::string& SqlState() const { return sqlstate_; }

 private:
  std::string sqlstate_;
};

// True for the SQLSTATEs of a prepared statement that no longer fits its session: a changed
// result type after db/ was loaded again (0A000, "cached plan must not change result type"), or
// a statement the session no longer has (26000). The layer forgets the session's statements
// then, and prepares them anew at the next call.
bool IsStalePrepared(const DbError& e);

// The value a libpq conninfo (keywords or a URI) gives `keyword` ("password", "passfile"), as
// libpq reads it; nullopt when it gives none or does not parse.
std::optional<std::string> ConninfoValue(const std::string& conninfo, std::string_view keyword);

// The arrays (text[], integer[]) are inputs only, of values that are never null.
enum class DataType { String, Integer, StringArray, IntegerArray };
enum class Direction { Input, Output };

struct Parameter {
  std::string Name;
  DataType Type = DataType::String;
  int Size = 0;       // characters; a longer value is an error when the command runs
  std::string Value;  // decimal text for integers; never null for inputs
  Direction Dir = Direction::Input;
  std::optional<std::string> Result;  // output value after ExecProc (nullopt: SQL NULL)
  // The values of an array, each as Value would be for its element type, Size holding for each.
  std::vector<std::string> Elements;
};

// Session settings made with set_config each time a connection opens: name, value.
using SessionSettings = std::vector<std::pair<std::string, std::string>>;

// A notice another session sent to a channel this one listens on (NOTIFY, pg_notify).
struct Notification {
  std::string Channel;
  std::string Payload;
};

class Connection {
 public:
  Connection();
  explicit Connection(std::string connection_string);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A libpq conninfo. Any thread.
  std::string ConnectionString() const;
  void SetConnectionString(std::string connection_string);
  void SetKeepConnection(bool keep) { keep_connection_ = keep; }
  void SetLoginPrompt(bool prompt) { login_prompt_ = prompt; }

  // Made for the session, before any command, every time it opens (a reconnection included).
  void SetSessionSettings(SessionSettings settings) { session_settings_ = std::move(settings); }
  // The longest wait for one command's answer (default SPTAVREL_DB_TIMEOUT_MS, else 30 s). Past
  // it the connection is closed and the command fails as a lost connection.
  void SetCallTimeout(Millis timeout) { call_timeout_ = timeout; }
  Millis CallTimeout() const { return call_timeout_; }
  // While `*flag` is true a command that has waited a second for its answer gives up, closing the
  // connection. The flag must outlive the connection's use; nullptr: no interrupt.
  void SetInterrupt(const std::atomic<bool>* flag) { interrupt_ = flag; }
  const std::atomic<bool>* Interrupt() const { return interrupt_; }

  // Throws DbError; client_encoding is UTF8; connects within 10 s (the conninfo's
  // connect_timeout) or fails, and gives up at once when the interrupt is raised.
  void Open();
  void Close();            // never throws
  bool Connected() const;  // open and the last exchange did not find it broken
  // Open, and inside a transaction block that no error has aborted: a COMMIT now commits what
  // this session did since its BEGIN (after a silent reconnection it would commit nothing).
  bool InTransaction() const;
  // Listens on `channel` (LISTEN, the name taken exactly as it stands): at once when the
  // connection is open, and again every time it opens, a reconnection included. Throws DbError
  // when the LISTEN fails; the channel is kept all the same and listened on at the next open.
  void Listen(const std::string& channel);
  const std::vector<std::string>& Channels() const { return channels_; }
  // Waits at most `max` for a notification on a channel it listens on. Every notification that
  // has arrived is taken, those that came while other commands ran since the last wait included,
  // and appended to `*got` when given. True when one or more came; false when `max` passed or
  // the interrupt flag (SetInterrupt) is raised, which is looked at every 100 ms. `max` 0 looks
  // at the socket once without waiting (for a caller that keeps its own clock). A closed
  // connection is opened first, and listens again. Throws DbError: a lost connection (with the
  // "NO CONNECTION TO THE SERVER" text) when the server goes away during the wait, after which
  // Connected() is false. REQUIRES: no command of this connection is waiting for its answer.
  bool WaitForNotification(Millis max, std::vector<Notification>* got = nullptr);

  // The server process of the session opened last and its start (microseconds since the epoch),
  // as read when it opened, also once it has broken; 0 before the first.
  int BackendPid() const { return backend_pid_; }
  int64_t BackendStartMicros() const { return backend_start_us_; }

  struct Impl;
  Impl* impl() { return impl_.get(); }

 private:
  void StartSession();
  void ListenNow(const std::string& channel);

  mutable std::mutex string_mu_;
  std::string connection_string_;  // guarded by string_mu_
  bool keep_connection_ = true;
  bool login_prompt_ = false;
  SessionSettings session_settings_;
  Millis call_timeout_;
  const std::atomic<bool>* interrupt_ = nullptr;
  std::vector<std::string> channels_;  // listened on at every open
  int backend_pid_ = 0;
  int64_t backend_start_us_ = 0;
  std::unique_ptr<Impl> impl_;
};

// Ends whatever transaction the session is in (one a failed command left aborted, say), so that
// the next command runs on its own: ROLLBACK, or closing the connection when even that fails.
// Nothing on a connection that is not open. Never throws.
void RollBackOrClose(Connection& connection) noexcept;

// Rows of an opened command or query. Columns are read by name.
class ResultSet {
 public:
  ResultSet();
  ~ResultSet();
  ResultSet(ResultSet&&) noexcept;
  ResultSet& operator=(ResultSet&&) noexcept;

  bool Active() const;
  bool IsEmpty() const;
  size_t RowCount() const;  // 0 when closed
  bool Eof() const;
  void Next();
  // Throws DbError for an unknown column; NULL reads as "".
  std::string FieldAsString(std::string_view column) const;
  // Throws DbError for an unknown column or a value that is not a date and time; NULL: nullopt.
  std::optional<TimePoint> FieldAsDateTime(std::string_view column) const;
  // Throws DbError for an unknown column.
  bool FieldIsNull(std::string_view column) const;
  bool HasField(std::string_view column) const;
  void Close();

  struct Impl;
  explicit ResultSet(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// A stored procedure or set-returning function of a package, e.g. "pkg_sms_send.sendArchive".
//  Open():     SELECT * FROM name(p_a => $1, ...)        (result set)
//  ExecProc(): CALL name(p_a => $1, p_out => NULL, ...)  (output parameters read from the row)
// On a closed connection the command opens it first, as ADO does.
class StoredProc {
 public:
  explicit StoredProc(Connection* connection = nullptr, std::string proc_name = {});
  ~StoredProc();

  void SetConnection(Connection* connection);  // nullptr detaches
  void SetProcName(std::string proc_name);
  const std::string& ProcName() const { return proc_name_; }

  void ClearParameters();
  void CreateParameter(std::string name, DataType type, int size, std::string value,
                       Direction dir = Direction::Input);
  void AddParameter(Parameter parameter) { params_.push_back(std::move(parameter)); }
  const std::vector<Parameter>& Parameters() const { return params_; }
  // Output value of a parameter after ExecProc; throws DbError for an unknown name.
  std::optional<std::string> ParamValue(std::string_view name) const;

  void Open();
  void ExecProc();
  // ExecProc in two steps, so the caller can do other work (not on this connection) while the
  // server runs the procedure: the call is sent, and its outcome (an error included) is taken
  // by ExecProcWait. REQUIRES: nothing else runs on the connection in between.
  void ExecProcSend();
  void ExecProcWait();
  void Close();
  bool Active() const { return rows_.Active(); }

  bool IsEmpty() const { return rows_.IsEmpty(); }
  size_t RowCount() const { return rows_.RowCount(); }
  bool Eof() const { return rows_.Eof(); }
  void Next() { rows_.Next(); }
  bool HasField(std::string_view column) const { return rows_.HasField(column); }
  std::string FieldAsString(std::string_view column) const { return rows_.FieldAsString(column); }
  std::optional<TimePoint> FieldAsDateTime(std::string_view column) const {
    return rows_.FieldAsDateTime(column);
  }

 private:
  Connection* connection_;
  std::string proc_name_;
  std::vector<Parameter> params_;
  ResultSet rows_;
};

struct BatchStatement;  // one command of a batch, kept as it is sent (pg_handle.h)

// Commands sent to the server in one go and answered in one go (libpq's pipeline mode): one
// round trip, and one wakeup of the server, for all of them instead of one each. They run in
// order; once one fails the server skips the rest. Statements with parameters are prepared once
// per session, as the other commands' are. Belongs to the connection's thread.
class Batch {
 public:
  explicit Batch(Connection* connection = nullptr);
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  void SetConnection(Connection* connection);
  // A statement without parameters, such as BEGIN or COMMIT.
  void AddStatement(std::string sql);
  // The ExecProc form of the procedure with these parameters; output values are not read.
  // Throws DbError for a name or value ExecProc would refuse, before anything is sent.
  void AddCall(const std::string& proc_name, const std::vector<Parameter>& params);
  size_t Size() const;
  void Clear();
  // Runs every command and then forgets them all; on a closed connection opens it first. Throws
  // the DbError of the first command that failed (FailedAt() tells which), or of the connection.
  void Run();
  // Run in two steps: every command sent, and the answers taken later, so that the caller works
  // meanwhile. Until Wait, nothing else may run on the connection (it refuses to). Send throws
  // as Run does for a failure to send; Wait for the rest.
  void Send();
  void Wait();
  // Whether commands were sent and their answers not yet taken.
  bool Sent() const { return sent_ > 0; }
  // After Run or Wait threw: the index of the command that failed; Size() when none did (the
  // connection failed, or the call's time-out passed).
  size_t FailedAt() const { return failed_at_; }

 private:
  Connection* connection_;
  std::vector<BatchStatement> commands_;
  size_t sent_ = 0;  // commands under way
  size_t failed_at_ = 0;
};

// Plain SQL with bound parameters ($1, $2 ...).
class Query {
 public:
  explicit Query(Connection* connection = nullptr);
  ~Query();
  void SetConnection(Connection* connection);
  void SetSQL(std::string sql);
  void AddParameter(std::string value);
  void Open();     // statement that returns rows
  void Execute();  // statement without rows
  void Close();
  bool IsEmpty() const { return rows_.IsEmpty(); }
  bool Eof() const { return rows_.Eof(); }
  void Next() { rows_.Next(); }
  std::string FieldAsString(std::string_view column) const { return rows_.FieldAsString(column); }

 private:
  Connection* connection_;
  std::string sql_;
  std::vector<std::string> params_;
  ResultSet rows_;
};

}  // namespace sptavrel::db
