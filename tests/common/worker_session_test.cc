#include "src/common/worker_session.h"

#include <gtest/gtest.h>

#include "tests/fixtures/pg_fixture.h"

namespace sptavrel {
namespace {

std::string Show(db::Connection& c, const std::string& setting) {
  db::Query q(&c);
  q.SetSQL("SELECT current_setting($1) AS v");
  q.AddParameter(setting);
  q.Open();
  return q.FieldAsString("v");
}

// What a worker's session is, as the server sees it: the send workers' commits wait for the
// disk, the status worker's do not (its writes are repeated by the next pass if lost).
TEST(WorkerSessionTest, SettingsReachTheSession) {
  testing::FreshDatabase fresh;
  SPTAVREL_NEED_DB(fresh);
  struct Case {
    bool durable;
    int32_t lease;
    const char* commit;
  } cases[] = {{true, 90, "on"}, {false, 0, "off"}};
  for (const Case& c : cases) {
    db::Connection connection(fresh.ConnInfo());
    connection.SetSessionSettings(WorkerSessionSettings(SendWorkerSessionName("10.0.0.1", 3, 2),
                                                        "inst-1", c.lease, c.durable));
    connection.Open();
    EXPECT_EQ(Show(connection, "synchronous_commit"), c.commit);
    EXPECT_EQ(Show(connection, "application_name"), "sptavrel 10.0.0.1 pipe 3 worker 2");
    EXPECT_EQ(Show(connection, "sptavrel.instance"), "inst-1");
    if (c.lease > 0) {
      EXPECT_EQ(Show(connection, "sptavrel.lease_seconds"), "90");
    }
  }
}

}  // namespace
}  // namespace sptavrel
