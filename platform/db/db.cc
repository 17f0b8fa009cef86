/*
 * Turns procedure calls, queries and batches into SQL text with bound values, and reads the rows
 * that come back by column name. Names become part of the SQL text and are checked as identifiers,
 * while input values travel apart from it as $1, $2 and so on. StoredProc and Query send through
 * RunOn, or through SendOn and WaitOn, which open the connection when needed; Batch does the same
 * for several commands at once. A split send must be followed by its wait on the same connection
 * before the results can be used. Rows are held in a ResultSet, a forward cursor that owns the
 * libpq result.
 */
#include "platform/db/db.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

#include "platform/db/pg_handle.h"
#include "platform/text/text.h"

namespace sptavrel::db {
namespace {

// Compared in place: every field a worker reads is looked up by name.
bool SameName(std::string_view a, std::string_view b) {
  // Folds ASCII letters only, so the match does not depend on the process locale.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// Names are written into the SQL text, so only plain identifiers may pass.
bool IsIdentifier(std::string_view s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

// Accepts "name" or "schema.name". A second dot lands in the part after the first one and fails
// the identifier check there.
void CheckProcName(const std::string& name) {
  auto dot = name.find('.');
  bool ok = dot == std::string::npos ? IsIdentifier(name)
                                     : IsIdentifier(std::string_view(name).substr(0, dot)) &&
                                           IsIdentifier(std::string_view(name).substr(dot + 1));
  if (!ok) throw DbError("invalid procedure name \"" + name + "\"");
}

// One value of a parameter (or of an array's element) checked against its type and size: an
// integer in decimal, or the text itself.
std::string Checked(const Parameter& p, const std::string& value, bool integer) {
  // The number is printed anew from its parsed value, so " 7 " is sent as "7".
  if (integer) {
    auto v = text::ParseInt32(text::Trim(value));
    if (!v) throw DbError("parameter " + p.Name + ": \"" + value + "\" is not a 32-bit integer");
    return std::to_string(*v);
  }
  // The size limits characters as CharCount counts them, not bytes; a Size of 0 or less sets no
  // limit.
  size_t chars = text::CharCount(value);
  if (p.Size > 0 && chars > static_cast<size_t>(p.Size)) {
    throw DbError("parameter " + p.Name + ": value of " + std::to_string(chars) +
                  " characters is longer than its size " + std::to_string(p.Size));
  }
  return value;
}

// The server's array literal: every element in double quotes, its quotes and backslashes
// escaped, so that no text can end an element or the array early.
std::string ArrayLiteral(const Parameter& p, bool integer) {
  // The elements a and b"c give {"a","b\"c"}, and an empty list gives {}. A length above 1 means
  // that an element is already written, so a comma is due.
  std::string literal = "{";
  for (const std::string& element : p.Elements) {
    if (literal.size() > 1) literal += ',';
    literal += '"';
    for (char c : Checked(p, element, integer)) {
      if (c == '"' || c == '\\') literal += '\\';
      literal += c;
    }
    literal += '"';
  }
  return literal + "}";
}

// The name is checked here because CallText writes it into the SQL; the value is only bound.
// Throws DbError before anything has been sent.
BoundValue Bind(const Parameter& p) {
  if (!IsIdentifier(p.Name)) throw DbError("invalid parameter name \"" + p.Name + "\"");
  switch (p.Type) {
    case DataType::Integer:
      return {Checked(p, p.Value, true), BoundValue::Integer};
    case DataType::StringArray:
      return {ArrayLiteral(p, false), BoundValue::TextArray};
    case DataType::IntegerArray:
      return {ArrayLiteral(p, true), BoundValue::IntegerArray};
    case DataType::String:
      break;
  }
  return {Checked(p, p.Value, false), BoundValue::Text};
}

// "yyyy-mm-dd[ hh:mm:ss[.frac]][+hh[:mm[:ss]]]" as written with DateStyle ISO. Without an
// offset the time is local.
std::optional<TimePoint> ParseIsoTime(const std::string& s) {
  std::tm tm{};
  int consumed = 0;
  // %n stores how many characters were read and is not counted in the return value, so a full
  // match is 3.
  if (std::sscanf(s.c_str(), "%4d-%2d-%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &consumed) != 3)
    return std::nullopt;
  size_t pos = consumed;
  long micros = 0;
  if (pos < s.size() && (s[pos] == ' ' || s[pos] == 'T')) {
    if (std::sscanf(s.c_str() + pos + 1, "%2d:%2d:%2d%n", &tm.tm_hour, &tm.tm_min, &tm.tm_sec,
                    &consumed) != 3)
      return std::nullopt;
    // consumed was counted from behind the separator, hence the extra 1.
    pos += 1 + consumed;
    if (pos < s.size() && s[pos] == '.') {
      // Each digit weighs a tenth of the one before: ".25" gives 2 * 100000 + 5 * 10000 = 250000
      // microseconds. From the seventh digit on the scale is 0, so finer digits are cut off, not
      // rounded.
      long scale = 100000;
      for (++pos; pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])); ++pos) {
        micros += (s[pos] - '0') * scale;
        scale /= 10;
      }
    }
  }
  // struct tm counts years from 1900 and months from 0.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  std::time_t secs;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int sign = s[pos] == '-' ? -1 : 1, oh = 0, om = 0, os = 0;
    // Minutes and seconds of the offset may be missing and then stay 0; the hours must be there.
    if (std::sscanf(s.c_str() + pos + 1, "%2d:%2d:%2d", &oh, &om, &os) < 1) return std::nullopt;
    // timegm reads the fields as UTC, so the offset is taken off again: "+05:30" subtracts 19800
    // seconds, and "-03:30" adds 12600, as the sign covers all three parts.
    secs = timegm(&tm) - sign * (oh * 3600 + om * 60 + os);
  } else if (pos == s.size()) {
    // A negative tm_isdst lets mktime find out whether daylight saving time applies on that day.
    tm.tm_isdst = -1;
    secs = std::mktime(&tm);
  } else {
    // Text after the time that is neither an offset nor the end makes the whole value unreadable.
    return std::nullopt;
  }
  return Clock::from_time_t(secs) + std::chrono::microseconds(micros);
}

}  // namespace

// ---- ResultSet ---------------------------------------------------------------------------

struct ResultSet::Impl {
  PgResultPtr result;
  // Counts from 0; a value equal to Rows() means the cursor is past the last row.
  int row = 0;

  // Where two columns share a name, the first one is taken.
  int Column(std::string_view name) const {
    for (int c = 0; c < PQnfields(result.get()); ++c) {
      if (SameName(PQfname(result.get(), c), name)) return c;
    }
    throw DbError("unknown column \"" + std::string(name) + "\"");
  }
  int Rows() const { return PQntuples(result.get()); }
};

ResultSet::ResultSet() = default;
ResultSet::ResultSet(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The destructor and the moves are defined here because unique_ptr needs the complete Impl to
// delete it.
ResultSet::~ResultSet() = default;
ResultSet::ResultSet(ResultSet&&) noexcept = default;
ResultSet& ResultSet::operator=(ResultSet&&) noexcept = default;

bool ResultSet::Active() const { return impl_ != nullptr; }
// Tells of the whole result, not of the cursor: after the last row has been passed, Eof() is true
// while IsEmpty() stays false.
bool ResultSet::IsEmpty() const { return !impl_ || impl_->Rows() == 0; }
size_t ResultSet::RowCount() const { return impl_ ? static_cast<size_t>(impl_->Rows()) : 0; }
bool ResultSet::Eof() const { return !impl_ || impl_->row >= impl_->Rows(); }
// At the end, or on a closed set, this does nothing, so the cursor cannot run past Rows().
void ResultSet::Next() {
  if (!Eof()) ++impl_->row;
}
void ResultSet::Close() { impl_.reset(); }

// Unlike the field readers, answers false for a missing column or a closed set instead of
// throwing, so a caller can probe first.
bool ResultSet::HasField(std::string_view column) const {
  if (!impl_) return false;
  for (int c = 0; c < PQnfields(impl_->result.get()); ++c) {
    if (SameName(PQfname(impl_->result.get(), c), column)) return true;
  }
  return false;
}

// A null comes back as empty text; FieldIsNull tells the two apart. The column is looked up before
// the row is checked, so a wrong name is reported even when there are no rows.
std::string ResultSet::FieldAsString(std::string_view column) const {
  if (!impl_) throw DbError("result set is closed");
  int c = impl_->Column(column);
  if (Eof()) throw DbError("no current row to read \"" + std::string(column) + "\" from");
  if (PQgetisnull(impl_->result.get(), impl_->row, c)) return {};
  return std::string(PQgetvalue(impl_->result.get(), impl_->row, c),
                     PQgetlength(impl_->result.get(), impl_->row, c));
}

bool ResultSet::FieldIsNull(std::string_view column) const {
  if (!impl_) throw DbError("result set is closed");
  int c = impl_->Column(column);
  if (Eof()) throw DbError("no current row to read \"" + std::string(column) + "\" from");
  return PQgetisnull(impl_->result.get(), impl_->row, c);
}

// nullopt stands for a null field only; text that ParseIsoTime cannot read throws.
std::optional<TimePoint> ResultSet::FieldAsDateTime(std::string_view column) const {
  if (!impl_) throw DbError("result set is closed");
  int c = impl_->Column(column);
  if (Eof()) throw DbError("no current row to read \"" + std::string(column) + "\" from");
  if (PQgetisnull(impl_->result.get(), impl_->row, c)) return std::nullopt;
  std::string value = PQgetvalue(impl_->result.get(), impl_->row, c);
  auto t = ParseIsoTime(value);
  if (!t) {
    throw DbError("column \"" + std::string(column) + "\": \"" + value +
                  "\" is not a date and time");
  }
  return t;
}

namespace {

// Takes over the libpq result and puts the cursor on its first row. The set is Active() even when
// it holds no rows.
ResultSet MakeRows(PgResultPtr result) {
  auto impl = std::make_unique<ResultSet::Impl>();
  impl->result = std::move(result);
  return ResultSet(std::move(impl));
}

}  // namespace

// ---- StoredProc --------------------------------------------------------------------------

StoredProc::StoredProc(Connection* connection, std::string proc_name)
    : connection_(connection), proc_name_(std::move(proc_name)) {}
StoredProc::~StoredProc() = default;

// Rows of the earlier connection are dropped; the procedure name and the parameters stay.
void StoredProc::SetConnection(Connection* connection) {
  rows_.Close();
  connection_ = connection;
}

// The parameters stay too, so a call to a procedure with other ones needs ClearParameters first.
void StoredProc::SetProcName(std::string proc_name) { proc_name_ = std::move(proc_name); }
void StoredProc::ClearParameters() { params_.clear(); }

// Nothing is checked yet: a bad name or value throws only when the call's text is built. A
// repeated name is added again, and ParamValue then finds the first.
void StoredProc::CreateParameter(std::string name, DataType type, int size, std::string value,
                                 Direction dir) {
  Parameter p;
  p.Name = std::move(name);
  p.Type = type;
  p.Size = size;
  p.Value = std::move(value);
  p.Dir = dir;
  params_.push_back(std::move(p));
}

// An input gives the value it was created with, an output what the last ExecProcWait stored, which
// is nullopt if the server returned null or no such column.
std::optional<std::string> StoredProc::ParamValue(std::string_view name) const {
  for (const auto& p : params_) {
    if (SameName(p.Name, name)) return p.Dir == Direction::Output ? p.Result : p.Value;
  }
  throw DbError("unknown parameter \"" + std::string(name) + "\"");
}

namespace {

// "name(p_a => $1, p_out => NULL, ...)" and the values it binds; every value is checked before
// anything is sent.
std::string CallText(const std::string& proc_name, const std::vector<Parameter>& params,
                     bool with_outputs, std::vector<BoundValue>* values) {
  // values must come in empty, because its size numbers the placeholders.
  CheckProcName(proc_name);
  std::string sql = proc_name + "(";
  for (const auto& p : params) {
    if (p.Dir == Direction::Output && !with_outputs) continue;
    // The second test covers a leading output, which binds nothing: output o and then input a give
    // "(o => NULL, a => $1)".
    if (!values->empty() || sql.back() != '(') sql += ", ";
    if (p.Dir == Direction::Output) {
      if (!IsIdentifier(p.Name)) throw DbError("invalid parameter name \"" + p.Name + "\"");
      sql += p.Name + " => NULL";
    } else {
      values->push_back(Bind(p));
      sql += p.Name + " => $" + std::to_string(values->size());
    }
  }
  return sql + ")";
}

}  // namespace

// Output parameters are left out of this form, and ExecProcWait is not involved, so their Result
// stays as it was. RunOn sends the statement a second time if its prepared form has become stale.
void StoredProc::Open() {
  rows_.Close();
  std::vector<BoundValue> values;
  std::string sql = "SELECT * FROM " + CallText(proc_name_, params_, false, &values);
  rows_ = MakeRows(RunOn(connection_, sql, values));
}

void StoredProc::ExecProc() {
  ExecProcSend();
  ExecProcWait();
}

// Returns once the call is sent, so the caller can do other work before ExecProcWait. An invalid
// parameter throws before the connection is touched.
void StoredProc::ExecProcSend() {
  rows_.Close();
  std::vector<BoundValue> values;
  std::string sql = "CALL " + CallText(proc_name_, params_, true, &values);
  SendOn(connection_, sql, values);
}

// Goes to WaitOn directly, so the error of a stale prepared statement reaches the caller, who must
// send the call again; RunOn's second attempt does not apply here.
void StoredProc::ExecProcWait() {
  ResultSet out = MakeRows(WaitOn(connection_));
  for (auto& p : params_) {
    if (p.Dir != Direction::Output) continue;
    // Cleared first, so that a null or missing column does not leave the value of an earlier call.
    p.Result.reset();
    if (!out.Eof() && out.HasField(p.Name) && !out.FieldIsNull(p.Name)) {
      p.Result = out.FieldAsString(p.Name);
    }
  }
}

void StoredProc::Close() { rows_.Close(); }

// ---- Batch -------------------------------------------------------------------------------

Batch::Batch(Connection* connection) : connection_(connection) {}
Batch::~Batch() = default;

// Commands added for the earlier connection are dropped, not carried over to the new one.
void Batch::SetConnection(Connection* connection) {
  commands_.clear();
  connection_ = connection;
}

size_t Batch::Size() const { return commands_.size(); }
void Batch::Clear() { commands_.clear(); }

// The text is taken as it stands, with no values bound and no checks.
void Batch::AddStatement(std::string sql) {
  BatchStatement command;
  command.sql = std::move(sql);
  command.prepare = false;  // a transaction's BEGIN or COMMIT costs nothing to parse
  commands_.push_back(std::move(command));
}

// Values are checked while the command is still local, so a throw leaves the batch as it was.
void Batch::AddCall(const std::string& proc_name, const std::vector<Parameter>& params) {
  BatchStatement command;
  command.sql = "CALL " + CallText(proc_name, params, true, &command.values);
  commands_.push_back(std::move(command));
}

void Batch::Run() {
  Send();
  Wait();
}

void Batch::Send() {
  if (sent_ > 0) throw DbError("a batch is still under way on this connection");
  std::vector<BatchStatement> commands;
  // The queue is emptied before anything can fail, so commands of a failed send are not sent again
  // by the next Run; the caller must add them anew.
  commands.swap(commands_);
  // The count is one past the last index, so it points at no command.
  failed_at_ = commands.size();
  if (!connection_) throw DbError("no connection set");
  if (!connection_->Connected()) connection_->Open();
  PgSendBatch(*connection_->impl(), commands, BoundOf(*connection_));
  // Set only after the send has succeeded; a throw above leaves no batch marked as under way.
  sent_ = commands.size();
}

void Batch::Wait() {
  const size_t count = sent_;
  // Cleared before the wait, so that a failed batch does not block the next Send.
  sent_ = 0;
  failed_at_ = count;
  if (!connection_) throw DbError("no connection set");
  PgWaitBatch(*connection_->impl(), count, BoundOf(*connection_), &failed_at_);
}

// ---- Query -------------------------------------------------------------------------------

Query::Query(Connection* connection) : connection_(connection) {}
Query::~Query() = default;

void Query::SetConnection(Connection* connection) {
  rows_.Close();
  connection_ = connection;
}

// Drops the earlier parameters, so AddParameter calls must come after this one; their order gives
// $1, $2 and so on.
void Query::SetSQL(std::string sql) {
  sql_ = std::move(sql);
  params_.clear();
}

void Query::AddParameter(std::string value) { params_.push_back(std::move(value)); }

namespace {

std::vector<BoundValue> AsText(const std::vector<std::string>& params) {
  std::vector<BoundValue> values;
  for (const auto& p : params) values.push_back({p, BoundValue::Untyped});
  return values;
}

}  // namespace

void Query::Open() {
  rows_.Close();
  rows_ = MakeRows(RunOn(connection_, sql_, AsText(params_)));
}

// Waits for the result and discards it; a failure still throws, and a stale prepared statement is
// tried once more as in Open.
void Query::Execute() {
  rows_.Close();
  RunOn(connection_, sql_, AsText(params_));
}

void Query::Close() { rows_.Close(); }

}  // namespace sptavrel::db
