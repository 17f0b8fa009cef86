// The fetch's statements as the server plans them when its statistics are stale: a campaign of
// another pipe loaded after the last ANALYZE must not be read by any of them. The plans are
// those of the real function, taken with auto_explain (its plans sent to the client as notices,
// with the rows each node read), under custom and generic plans alike.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/fixtures/explained_session.h"
#include "tests/fixtures/pg_fixture.h"

namespace sptavrel::db {
namespace {

constexpr int kOwnRows = 1000;
constexpr int kOtherRows = 200000;
// What a fetch of 500 rows may read of tsms_send in one plan node: the pipe's own rows, with
// room to spare, and far fewer than the other pipe's.
constexpr double kMostRowsPerNode = 5000;

struct StaleStatistics {
  const char* name;
  // Run before ANALYZE; then the other pipe's rows and the pipe's free rows are loaded.
  const char* before_analyze;
};

// Statistics that say there are no free rows: of an empty queue, and of one whose rows were all
// leased when it was analysed (a holder's index that also holds the free rows looks empty then).
const StaleStatistics kStatistics[] = {
    {"analysed empty", ""},
    {"analysed while every row was held",
     "INSERT INTO tsms_send (l_childpipe, l_carrier, c_mobile, c_content, l_holder, "
     "d_leaseuntil) SELECT 1, g % 4, '138', 'held', 999, now() + interval '1 hour' "
     "FROM generate_series(1, 1000) g"},
};
const char* const kPlanModes[] = {"force_custom_plan", "force_generic_plan"};

using testing::ExplainedSession;

// Every node of `plan` that reads tsms_send and how many rows it read, as "NODE on INDEX".
void CollectQueueReads(const nlohmann::json& node,
                       std::vector<std::pair<std::string, double>>* out) {
  if (node.value("Relation Name", "") == "tsms_send")
    out->push_back({node.value("Node Type", "?") + " on " + node.value("Index Name", "the table"),
                    testing::RowsRead(node)});
  if (node.contains("Plans"))
    for (const nlohmann::json& child : node["Plans"]) CollectQueueReads(child, out);
}

class FetchPlanTest : public ::testing::TestWithParam<std::tuple<size_t, const char*>> {
 protected:
  void Load(const StaleStatistics& statistics) {
    if (*statistics.before_analyze) fresh_.Exec(statistics.before_analyze);
    fresh_.Exec("ANALYZE tsms_send");
    fresh_.Exec("DELETE FROM tsms_send");
    fresh_.Exec(
        "INSERT INTO tsms_send (l_childpipe, l_carrier, c_mobile, c_content) "
        "SELECT 99, g % 4, '137', 'another pipe' FROM generate_series(1, " +
        std::to_string(kOtherRows) + ") g");
    fresh_.Exec(
        "INSERT INTO tsms_send (l_childpipe, l_carrier, c_mobile, c_content) "
        "SELECT 1, g % 4, '138', 'this pipe' FROM generate_series(1, " +
        std::to_string(kOwnRows) + ") g");
  }

  // Fetches as holder `thread` of pipe 1 and checks what the fetch's statements read.
  void FetchAndCheck(ExplainedSession& session, int thread, const std::string& step) {
    ASSERT_TRUE(
        session.Exec("SELECT count(*) FROM pkg_sms_send.getUnsendSms('44', '1', '10.0.0.1', '" +
                     std::to_string(thread) + "', '0,1,2,', 500)"));
    std::vector<nlohmann::json> plans = session.TakePlans();
    ASSERT_GT(plans.size(), 3u) << step << ": auto_explain logged no plans of the fetch";
    size_t queue_nodes = 0;
    for (const nlohmann::json& plan : plans) {
      std::vector<std::pair<std::string, double>> reads;
      CollectQueueReads(plan["Plan"], &reads);
      queue_nodes += reads.size();
      for (const auto& [node, rows] : reads) {
        EXPECT_NE(node.rfind("Seq Scan", 0), 0u) << step << ": " << plan.value("Query Text", "");
        EXPECT_LE(rows, kMostRowsPerNode) << step << ": " << node << " read " << rows << " rows in "
                                          << plan.value("Query Text", "");
      }
    }
    EXPECT_GT(queue_nodes, 3u) << step;
  }

  testing::FreshDatabase fresh_;
};

TEST_P(FetchPlanTest, NoStatementOfTheFetchReadsAnotherPipesRowsLoadedAfterTheLastAnalyze) {
  SPTAVREL_NEED_DB(fresh_);
  const StaleStatistics& statistics = kStatistics[std::get<0>(GetParam())];
  const std::string mode = std::get<1>(GetParam());
  Load(statistics);
  ExplainedSession session(fresh_.ConnInfo());
  ASSERT_TRUE(session.Ok()) << session.Error();
  ASSERT_TRUE(session.Exec("SET sptavrel.instance = 'plan-test'"));
  ASSERT_TRUE(session.Exec("SET plan_cache_mode = " + mode));
  const std::string where = std::string(statistics.name) + ", " + mode;

  FetchAndCheck(session, 1, where + ", the free rows");
  {
    // Another fetch in flight: this one starts behind the rows that one is taking.
    ExplainedSession other(fresh_.ConnInfo());
    ASSERT_TRUE(other.Ok()) << other.Error();
    ASSERT_TRUE(other.Exec("SET sptavrel.instance = 'plan-test-other'"));
    ASSERT_TRUE(other.Exec("BEGIN"));
    ASSERT_TRUE(other.Exec(
        "SELECT count(*) FROM pkg_sms_send.getUnsendSms('44', '1', '10.0.0.9', '9', '0,1,2,', "
        "100)"));
    FetchAndCheck(session, 3, where + ", the free rows behind a fetch in flight");
    ASSERT_TRUE(other.Exec("ROLLBACK"));
  }
  FetchAndCheck(session, 1, where + ", the holder's own rows");
  fresh_.Exec(
      "UPDATE tsms_send SET d_leaseuntil = now() - interval '1 second' "
      "WHERE l_holder IS NOT NULL");
  FetchAndCheck(session, 2, where + ", rows whose lease ran out");
  EXPECT_EQ(fresh_.Scalar("SELECT count(*) FROM tsms_send WHERE c_holderthread = '2'"), "500");
}

INSTANTIATE_TEST_SUITE_P(StaleStatistics, FetchPlanTest,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kStatistics)),
                                            ::testing::ValuesIn(kPlanModes)));

}  // namespace
}  // namespace sptavrel::db
