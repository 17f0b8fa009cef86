// What the replication finding says for each state of the server's standbys and commits.
#include "tools/smshost/replication_check.h"

#include <gtest/gtest.h>

namespace sptavrel::host {
namespace {

// Ties one server state to the severity and the opening words its finding must have.
struct Case {
  ReplicationState state;
  Severity level;
  const char* text;  // the start of the rendered finding
};

TEST(ReplicationFindingTest, WarnsOnlyWhenStandbysGetCommitsLaterThanTheyAreAcknowledged) {
  // With no standby the finding is ok whatever the commit setting, and an empty name list then
  // does no harm. With a standby, a filled name list is not enough: "*" with remote_apply passes,
  // while "*" with remote_write, local or off still warns.
  const Case cases[] = {
      {{0, "", "on"}, Severity::Ok, "ok: replication: the server has no standby"},
      {{0, "", "local"}, Severity::Ok, "ok: replication: the server has no standby"},
      {{2, "", "on"},
       Severity::Warning,
       "warning: replication: the server has 2 standby(s) and commits are not synchronous "
       "(synchronous_standby_names is empty)"},
      {{1, "ANY 1 (s1, s2)", "on"},
       Severity::Ok,
       "ok: replication: 1 standby(s), commits wait for ANY 1 (s1, s2)"},
      {{1, "*", "remote_apply"}, Severity::Ok, "ok: replication: 1 standby(s), commits wait for *"},
      {{1, "*", "remote_write"},
       Severity::Warning,
       "warning: replication: the server has 1 standby(s) and commits are not synchronous (the "
       "send workers commit with synchronous_commit=remote_write)"},
      {{1, "*", "local"}, Severity::Warning, "warning: replication: the server has 1 standby(s)"},
      {{1, "*", "off"}, Severity::Warning, "warning: replication: the server has 1 standby(s)"},
  };
  for (const Case& c : cases) {
    const Finding f = ReplicationFinding(c.state);
    EXPECT_EQ(f.Level, c.level) << Render(f);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. The rows for local and off stop after the standby count and leave the reason
    // unchecked.
    EXPECT_EQ(Render(f).rfind(c.text, 0), 0u) << Render(f);
  }
}

}  // namespace
}  // namespace sptavrel::host
