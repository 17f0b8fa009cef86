// Which database failures a worker retries, which it reports as duplicates, and which end it.
#include "src/common/db_retry.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/db/db.h"

namespace sptavrel {
namespace {

struct Case {
  const char* sqlstate;
  const char* message;
  DbFailure expected;
};

TEST(ClassifyDbFailureTest, EachStateHasItsKind) {
  const Case cases[] = {
      {"57014", "canceling statement due to user request", DbFailure::Transient},
      {"25006", "cannot execute INSERT in a read-only transaction", DbFailure::Transient},
      {"40001", "could not serialize access", DbFailure::Transient},
      {"53300", "too many connections", DbFailure::Transient},
      {"08006", "NO CONNECTION TO THE SERVER: server closed the connection", DbFailure::Transient},
      {"57P01", "terminating connection due to administrator command", DbFailure::Transient},
      // A prepared statement out of date is prepared anew: another attempt mends it.
      {"26000", "prepared statement \"s3\" does not exist", DbFailure::Transient},
      {"0A000", "cached plan must not change result type", DbFailure::Transient},
      {"0A000", "feature not supported", DbFailure::Fatal},
      {"SA002", "holder 7 is in use by another session", DbFailure::HolderInUse},
      // The text alone no longer makes a kind: only the contract's own code does.
      {"55P03", "holder 7 is in use by another session", DbFailure::Transient},
      {"55P03", "could not obtain lock on row", DbFailure::Transient},
      {"SA003", "the session carries no installation id", DbFailure::NoSession},
      {"55000", "unrecognized configuration parameter \"sptavrel.instance\"", DbFailure::Fatal},
      {"SA001", "segment 1 of message 5 is archived already", DbFailure::Duplicate},
      {"P0002", "message 5 is not in the queue", DbFailure::NotQueued},
      {"42883", "function pkg_sms_send.sendarchive does not exist", DbFailure::Fatal},
      {"42703", "column \"l_archived\" does not exist", DbFailure::Fatal},
      // What the database refuses of one record: another record may well be taken.
      {"23505", "duplicate key value", DbFailure::Refused},
      {"23514", "new row violates check constraint", DbFailure::Refused},
      {"22023", "p_serial is not a decimal number", DbFailure::Refused},
      {"22001", "value too long for type character varying(100)", DbFailure::Refused},
      {"P0001", "refused by the host's trigger", DbFailure::Refused},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyDbFailure(db::DbError(c.message, c.sqlstate)), c.expected)
        << c.sqlstate << " " << c.message;
  }
}

TEST(ClassifyDbFailureTest, AnErrorWithoutAStateIsTransientOnlyWhenTheConnectionWasLost) {
  EXPECT_EQ(ClassifyDbFailure(std::runtime_error("NO CONNECTION TO THE SERVER: reset")),
            DbFailure::Transient);
  EXPECT_EQ(ClassifyDbFailure(std::runtime_error("unknown column \"l_order\"")), DbFailure::Fatal);
}

}  // namespace
}  // namespace sptavrel
