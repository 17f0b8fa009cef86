#include "src/common/db_retry.h"

#include <string_view>

#include "platform/db/db.h"
#include "src/common/untpub.h"

namespace sptavrel {
namespace {

// A state, or a class of states when it has two characters.
struct StateRule {
  std::string_view State;
  DbFailure Kind;
};

constexpr StateRule kRules[] = {
    {"SA001", DbFailure::Duplicate},    // sendArchive: archived already with another reference
    {"SA002", DbFailure::HolderInUse},  // getUnsendSms: another live session holds the holder
    {"SA003", DbFailure::NoSession},    // the session carries no installation id
    {"P0002", DbFailure::NotQueued},    // sendArchive: the message is no longer queued
    {"57014", DbFailure::Transient},    // cancelled (statement_timeout, pg_cancel_backend)
    {"25006", DbFailure::Transient},    // read-only: a standby, or a primary being demoted
    {"40001", DbFailure::Transient},    // serialization failure
    {"40P01", DbFailure::Transient},    // deadlock
    {"55P03", DbFailure::Transient},    // a lock not available now
    {"57P01", DbFailure::Transient},    // the server shuts down or ends the session
    {"57P02", DbFailure::Transient},   {"57P03", DbFailure::Transient},  // the server starts up
    {"53", DbFailure::Transient},  // insufficient resources (too many connections, disk)
    {"08", DbFailure::Transient},  // connection exceptions
    {"P0001", DbFailure::Refused},    // an exception a trigger or check of the host raised
    {"22", DbFailure::Refused},       // a value the column does not take
    {"23", DbFailure::Refused},       // a constraint, a check the host added
};

bool Matches(std::string_view rule, const std::string& state) {
  return rule.size() == 2 ? state.starts_with(rule) : state == rule;
}

}  // namespace

DbFailure ClassifyDbFailure(const std::exception& e) {
  const auto* db_error = dynamic_cast<const db::DbError*>(&e);
  const std::string state = db_error != nullptr ? db_error->SqlState() : std::string();
  for (const StateRule& rule : kRules)
    if (!state.empty() && Matches(rule.State, state)) return rule.Kind;
  // A prepared statement out of date (db/ was loaded again): the layer prepares it anew at the
  // next attempt.
  if (db_error != nullptr && db::IsStalePrepared(*db_error)) return DbFailure::Transient;
  // Failures of the client itself carry no state; the lost-connection test reads their text.
  if (TDBErrorType::IsConnectionLost(e.what())) return DbFailure::Transient;
  return DbFailure::Fatal;
}

std::string FailureKind(const std::exception& e) {
  const auto* db_error = dynamic_cast<const db::DbError*>(&e);
  if (TDBErrorType::IsConnectionLost(e.what())) return "lost connection";
  if (db_error != nullptr && !db_error->SqlState().empty()) return db_error->SqlState();
  return e.what();
}

}  // namespace sptavrel
