// Fetchers of one shared pipe at the same moment: each takes rows the others are not taking,
// at the first try, starting behind the rows of those in flight, and together they take the head
// of the queue in its order. The fetches are
// held open in transactions, so that they overlap for certain, as hosts that fetch at once do.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "tests/fixtures/explained_session.h"
#include "tests/fixtures/pg_fixture.h"

namespace sptavrel::db {
namespace {

constexpr int kFetchers = 4;
constexpr int kBatch = 500;

// The counters the fetch keeps for its session: fetches, rounds, candidates, rows handed out.
struct FetchCounts {
  int64_t fetches = 0, rounds = 0, candidates = 0, handed = 0;
};

class SharedFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fresh_.Available()) return;
    for (int i = 0; i < kFetchers; ++i) {
      fetchers_.push_back(std::make_unique<Connection>(fresh_.ConnInfo()));
      // Each its own host: own address and installation, as hosts on one shared pipe are.
      fetchers_.back()->SetSessionSettings({{"sptavrel.instance", "host-" + std::to_string(i)}});
    }
  }

  // Messages of pipe 1 over all four carrier kinds in turn; every seventh of priority 1.
  void Enqueue(int n) {
    fresh_.Exec(
        "INSERT INTO tsms_send (l_childpipe, l_carrier, c_priority, c_mobile, c_content) "
        "SELECT 1, g % 4, CASE WHEN g % 7 = 0 THEN '1' ELSE '0' END, '138' || g, 'm' || g "
        "FROM generate_series(1, " +
        std::to_string(n) + ") g");
  }

  static void Run(Connection& c, const std::string& sql) {
    Query q(&c);
    q.SetSQL(sql);
    q.Execute();
  }

  std::vector<int64_t> Fetch(int fetcher) {
    Query q(fetchers_[fetcher].get());
    q.SetSQL("SELECT l_serialno FROM pkg_sms_send.getUnsendSms('44', '1', $1, '1', '0,1,2,', $2)");
    q.AddParameter("10.0.0." + std::to_string(fetcher + 1));
    q.AddParameter(std::to_string(kBatch));
    q.Open();
    std::vector<int64_t> serials;
    for (; !q.Eof(); q.Next()) serials.push_back(std::stoll(q.FieldAsString("l_serialno")));
    return serials;
  }

  FetchCounts Counts(int fetcher) {
    Query q(fetchers_[fetcher].get());
    q.SetSQL("SELECT current_setting('sptavrel.fetch_counts', true) AS v");
    q.Open();
    FetchCounts counts;
    std::istringstream(q.FieldAsString("v")) >> counts.fetches >> counts.rounds >>
        counts.candidates >> counts.handed;
    return counts;
  }

  // The first n free rows of pipe 1 in the order the pipe sends them.
  std::vector<int64_t> Head(int n) {
    std::vector<int64_t> serials;
    for (const auto& row : fresh_.Rows("SELECT l_serialno FROM tsms_send WHERE l_holder IS NULL "
                                       "ORDER BY c_priority::integer, l_serialno LIMIT " +
                                       std::to_string(n)))
      serials.push_back(std::stoll(row[0]));
    return serials;
  }

  testing::FreshDatabase fresh_;
  std::vector<std::unique_ptr<Connection>> fetchers_;
};

TEST_F(SharedFetchTest, FetchersAtOnceTakeDisjointRowsOfTheHeadInOneRoundEach) {
  SPTAVREL_NEED_DB(fresh_);
  Enqueue(10000);
  std::vector<int64_t> head = Head(kFetchers * kBatch);
  std::sort(head.begin(), head.end());
  // Each fetch stays open (its rows locked, not yet leased for the others to see) while the
  // next one runs: every later fetcher sees the same head as free.
  std::vector<std::vector<int64_t>> got(kFetchers);
  for (int i = 0; i < kFetchers; ++i) {
    Run(*fetchers_[i], "BEGIN");
    got[i] = Fetch(i);
  }
  for (int i = 0; i < kFetchers; ++i) Run(*fetchers_[i], "COMMIT");

  std::set<int64_t> all;
  for (int i = 0; i < kFetchers; ++i) {
    EXPECT_EQ(got[i].size(), static_cast<size_t>(kBatch)) << "fetcher " << i;
    all.insert(got[i].begin(), got[i].end());
    const FetchCounts counts = Counts(i);
    EXPECT_EQ(counts.fetches, 1) << "fetcher " << i;
    EXPECT_EQ(counts.rounds, 1) << "fetcher " << i;
    EXPECT_EQ(counts.candidates, kBatch) << "fetcher " << i;
    EXPECT_EQ(counts.handed, kBatch) << "fetcher " << i;
  }
  EXPECT_EQ(all.size(), static_cast<size_t>(kFetchers * kBatch)) << "rows handed twice";
  // Together they took the head of the queue: each carrier kind's share of it is reckoned per
  // fetch, so a few rows at its end may be ones just behind it.
  std::vector<int64_t> behind;
  std::set_difference(all.begin(), all.end(), head.begin(), head.end(), std::back_inserter(behind));
  EXPECT_LE(behind.size(), 2u * kFetchers) << "rows from behind the head: " << behind.size();
  EXPECT_EQ(fresh_.Scalar("SELECT count(DISTINCT l_holder) FROM tsms_send"),
            std::to_string(kFetchers));
}

TEST_F(SharedFetchTest,
       AFetcherFindingTheRestTakenByOthersTakesWhatIsLeftAndARolledBackFetchFreesItsRows) {
  SPTAVREL_NEED_DB(fresh_);
  Enqueue(2 * kBatch + 100);
  Run(*fetchers_[0], "BEGIN");
  ASSERT_EQ(Fetch(0).size(), static_cast<size_t>(kBatch));
  Run(*fetchers_[1], "BEGIN");
  const std::vector<int64_t> rolled_back = Fetch(1);
  ASSERT_EQ(rolled_back.size(), static_cast<size_t>(kBatch));
  // The third finds only the 100 behind them; it takes those and gives up after a few rounds.
  EXPECT_EQ(Fetch(2).size(), 100u);
  EXPECT_LE(Counts(2).rounds, 3);
  Run(*fetchers_[0], "COMMIT");
  Run(*fetchers_[1], "ROLLBACK");
  // The rows of the fetch rolled back are free again, and go to the next fetcher.
  std::vector<int64_t> again = Fetch(3);
  std::sort(again.begin(), again.end());
  std::vector<int64_t> expected = rolled_back;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(again, expected);
}

// Rows the lock statements of `plans` read to take what they took: the rows their scans
// passed to the lock, locked by another fetch (skipped) or not.
double RowsOfferedToLocks(const std::vector<nlohmann::json>& plans) {
  double rows = 0;
  std::vector<const nlohmann::json*> todo;
  for (const nlohmann::json& plan : plans) todo.push_back(&plan["Plan"]);
  while (!todo.empty()) {
    const nlohmann::json& node = *todo.back();
    todo.pop_back();
    if (node.value("Node Type", "") == "LockRows")
      for (const nlohmann::json& child : node["Plans"]) rows += testing::RowsRead(child);
    if (node.contains("Plans"))
      for (const nlohmann::json& child : node["Plans"]) todo.push_back(&child);
  }
  return rows;
}

TEST_F(SharedFetchTest, AFetchWhileAnotherRunsStartsBehindItsRowsInsteadOfSkippingThem) {
  SPTAVREL_NEED_DB(fresh_);
  Enqueue(10000);
  Run(*fetchers_[0], "BEGIN");
  const std::vector<int64_t> first = Fetch(0);
  ASSERT_EQ(first.size(), static_cast<size_t>(kBatch));
  testing::ExplainedSession second(fresh_.ConnInfo());
  ASSERT_TRUE(second.Ok()) << second.Error();
  ASSERT_TRUE(second.Exec("SET sptavrel.instance = 'host-second'"));
  ASSERT_TRUE(
      second.Exec("CREATE TEMP TABLE got AS SELECT l_serialno FROM "
                  "pkg_sms_send.getUnsendSms('44', '1', '10.0.0.9', '1', '0,1,2,', 500)"));
  // It locked its 500 rows without passing over the 500 the first one holds (a few rows of slack
  // for the carrier kinds' shares).
  EXPECT_LE(RowsOfferedToLocks(second.TakePlans()), kBatch + 20);
  Run(*fetchers_[0], "COMMIT");
  EXPECT_EQ(fresh_.Scalar("SELECT count(*) FROM tsms_send WHERE c_holderip = '10.0.0.9'"),
            std::to_string(kBatch));
}

}  // namespace
}  // namespace sptavrel::db
