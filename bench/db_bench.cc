// The data-access layer against plain libpq on the two statements the send workers run most:
// archiving a segment and fetching a batch of 500 rows. Needs SPTAVREL_PG (scripts/pg-tmp).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "tests/fixtures/pg_fixture.h"

namespace {

using sptavrel::db::Connection;
using sptavrel::db::DataType;
using sptavrel::db::StoredProc;
using sptavrel::testing::FreshDatabase;

// Named notation ties every $n to one parameter, so ArchiveValues() and types[] in
// BM_ArchivePlainLibpq must list their entries in this numbering: the fourth entry of both goes to
// p_order.
constexpr const char* kArchiveSql =
    "CALL pkg_sms_send.sendArchive(p_del => $1, p_serial => $2, p_sendserial => $3, "
    "p_order => $4, p_content => $5, p_user => $6, p_serialmode => $7, p_serialresidual => $8, "
    "p_spseqint => $9, p_spseqstr => $10, p_adcontent => $11, p_splitcount => $12, "
    "p_spstatus => $13, p_casue => $14, p_sprptcode => $15)";
// The eight values of BM_Fetch500PlainLibpq follow this numbering: the second is the child pipe
// and the sixth the row count.
constexpr const char* kFetchSql =
    "SELECT * FROM pkg_sms_send.getUnsendSms(p_pipe => $1, p_childPipe => $2, p_clientip => $3, "
    "p_ThreadNo => $4, p_segment => $5, p_rowcnt => $6, p_mms => $7, p_specifypipe => $8)";
// Both fetch benchmarks read exactly these columns. BM_Fetch500PlainLibpq has the count of 6
// written into its array and loop, so a name added here has to be counted there too.
const char* kColumns[] = {"l_serialno", "c_mobile",     "c_content",
                          "c_priority", "d_createdate", "c_addadvert"};

// One fresh database for the whole run, with one message to archive segments of and 500 to
// fetch for each of the two fetch benchmarks (child pipes 1 and 2), so that neither reads the
// other's dead row versions.
FreshDatabase& Db() {
  // The lambda runs once, on the first call, and later calls return the same database. The
  // benchmarks call Db() before their timed loops, so loading it is not measured.
  static FreshDatabase* db = [] {
    // Held by a plain pointer that is not deleted, so its destructor does not run at exit.
    auto* d = new FreshDatabase;
    if (d->Available()) {
      d->Exec(
          "INSERT INTO tsms_send (l_serialno, l_childpipe, l_carrier, c_mobile, c_content) "
          "VALUES (1, 9, 0, '13800000000', 'archived')");
      // The next value drawn from the sequence is above 1000 and cannot repeat the serial 1
      // inserted by hand just before.
      d->Exec("SELECT setval('tsms_send_serial_seq', 1000)");
      // The two series are crossed: 500 values of g times 2 values of c give 1,000 rows, 500 per
      // child pipe. Starting at 100 keeps the numbers equally long, and g % 3 spreads the carriers
      // (100 gives 1, 101 gives 2, 102 gives 0).
      d->Exec(
          "INSERT INTO tsms_send (l_childpipe, l_carrier, c_mobile, c_content) "
          "SELECT c, g % 3, '1380000' || g, repeat('短信内容', 20) "
          "FROM generate_series(100, 599) g, generate_series(1, 2) c");
    }
    return d;
  }();
  return *db;
}

// Shared by both archive benchmarks and not reset between them, so the second carries on with the
// numbers after the first and no order is used twice for message 1.
int next_order = 1;

// The fifteen values stand in the order of $1 to $15. Each call uses up one order number, and the
// calls differ in nothing else.
std::vector<std::string> ArchiveValues() {
  return {"0",
          "1",
          "0",
          std::to_string(next_order++),
          "短信内容 segment",
          "operator",
          "0",
          "0",
          "0",
          "REF-0001",
          "",
          "1",
          "0",
          "",
          "-99999-"};
}

// The connection and procedure object are made once, but the parameters are cleared and bound
// again in every iteration, so the layer's binding work is part of the measured time.
void BM_ArchiveThroughLayer(benchmark::State& state) {
  if (!Db().Available()) return state.SkipWithError(Db().Why().c_str());
  Connection connection(Db().ConnInfo());
  StoredProc proc(&connection, "pkg_sms_send.sendArchive");
  // The three tables and ArchiveValues() are read with the same index and must stay aligned: index
  // 3 is p_order, size 10, an integer, with the next order number as its value.
  static const char* names[] = {"p_del",      "p_serial",   "p_sendserial", "p_order",
                                "p_content",  "p_user",     "p_serialmode", "p_serialresidual",
                                "p_spseqint", "p_spseqstr", "p_adcontent",  "p_splitcount",
                                "p_spstatus", "p_casue",    "p_sprptcode"};
  static const int sizes[] = {10, 20, 10, 10, 2000, 50, 10, 10, 10, 100, 4000, 10, 10, 200, 50};
  static const bool integer[] = {false, false, false, true, false, false, true, true,
                                 true,  false, false, true, false, false, false};
  for (auto _ : state) {
    // Built inside the timed loop in both archive benchmarks, so that the cost of making the
    // strings weighs on both sides alike.
    auto values = ArchiveValues();
    proc.ClearParameters();
    for (int i = 0; i < 15; ++i) {
      proc.CreateParameter(names[i], integer[i] ? DataType::Integer : DataType::String, sizes[i],
                           values[i]);
    }
    proc.ExecProc();
  }
  state.SetItemsProcessed(state.iterations());
}

// Lets unique_ptr close the connection on every way out of a benchmark.
struct PgFinish {
  void operator()(PGconn* c) const { PQfinish(c); }
};

void BM_ArchivePlainLibpq(benchmark::State& state) {
  if (!Db().Available()) return state.SkipWithError(Db().Why().c_str());
  std::unique_ptr<PGconn, PgFinish> conn(PQconnectdb(Db().ConnInfo().c_str()));
  // PostgreSQL type OIDs, 23 for int4 and 25 for text. The 23s stand at the indexes where
  // integer[] is true in BM_ArchiveThroughLayer (3, 6, 7, 8 and 11), so both sides send the same
  // types.
  static const Oid types[] = {25, 25, 25, 23, 25, 25, 23, 23, 23, 25, 25, 23, 25, 25, 25};
  for (auto _ : state) {
    auto values = ArchiveValues();
    const char* texts[15];
    // These pointers refer into the strings of values, which must stay alive and unchanged until
    // PQexecParams returns.
    for (int i = 0; i < 15; ++i) texts[i] = values[i].c_str();
    // Nothing is prepared beforehand, so the server gets the full statement text each time. Null
    // lengths and formats mean text parameters, and the final 0 asks for text results.
    PGresult* res = PQexecParams(conn.get(), kArchiveSql, 15, types, texts, nullptr, nullptr, 0);
    if (PQresultStatus(res) != PGRES_COMMAND_OK) state.SkipWithError(PQresultErrorMessage(res));
    // A result has to be cleared after a failure as well, and only once its error message has been
    // read.
    PQclear(res);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Fetch500ThroughLayer(benchmark::State& state) {
  if (!Db().Available()) return state.SkipWithError(Db().Why().c_str());
  Connection connection(Db().ConnInfo());
  // The plain variant sets the same value through its connection options, so both fetches run
  // under the same instance name.
  connection.SetSessionSettings({{"sptavrel.instance", "bench"}});
  StoredProc proc(&connection, "pkg_sms_send.getUnsendSms");
  // Runs before the timed loop, so cleaning up the dead versions left by earlier statements is not
  // charged to the fetches.
  Db().Exec("VACUUM tsms_send");
  size_t bytes = 0;
  for (auto _ : state) {
    proc.Close();
    proc.ClearParameters();
    proc.CreateParameter("p_pipe", DataType::String, 10, "44");
    proc.CreateParameter("p_childPipe", DataType::String, 10, "1");
    proc.CreateParameter("p_clientip", DataType::String, 50, "10.0.0.1");
    proc.CreateParameter("p_ThreadNo", DataType::String, 10, "1");
    proc.CreateParameter("p_segment", DataType::String, 10, "0,1,2,");
    proc.CreateParameter("p_rowcnt", DataType::Integer, 20, "500");
    proc.CreateParameter("p_mms", DataType::String, 10, "0");
    proc.CreateParameter("p_specifypipe", DataType::String, 10, "0");
    proc.Open();
    // Reading every field as a string belongs to the measured work. The sum in bytes, handed to
    // DoNotOptimize at the end, keeps the compiler from dropping the reads.
    for (; !proc.Eof(); proc.Next()) {
      for (const char* column : kColumns) bytes += proc.FieldAsString(column).size();
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations());
}

void BM_Fetch500PlainLibpq(benchmark::State& state) {
  if (!Db().Available()) return state.SkipWithError(Db().Why().c_str());
  // The option is appended after a space, which requires ConnInfo() to be in the keyword=value
  // form and not a URI.
  std::unique_ptr<PGconn, PgFinish> conn(
      PQconnectdb((Db().ConnInfo() + " options='-c sptavrel.instance=bench'").c_str()));
  static const Oid types[] = {25, 25, 25, 25, 25, 23, 25, 25};
  Db().Exec("VACUUM tsms_send");
  const char* values[] = {"44", "2", "10.0.0.1", "1", "0,1,2,", "500", "0", "0"};
  size_t bytes = 0;
  for (auto _ : state) {
    PGresult* res = PQexecParams(conn.get(), kFetchSql, 8, types, values, nullptr, nullptr, 0);
    if (PQresultStatus(res) != PGRES_TUPLES_OK) state.SkipWithError(PQresultErrorMessage(res));
    int columns[6];
    // Column numbers are looked up once per result and then reused for all its rows.
    for (int c = 0; c < 6; ++c) columns[c] = PQfnumber(res, kColumns[c]);
    for (int r = 0; r < PQntuples(res); ++r) {
      // The copy into a std::string is deliberate work, matching the string that FieldAsString
      // yields on the other side.
      for (int c : columns) bytes += std::string(PQgetvalue(res, r, c)).size();
    }
    PQclear(res);
  }
  benchmark::DoNotOptimize(bytes);
  // An item is one whole fetch, not a row: 100 iterations count as 100 items.
  state.SetItemsProcessed(state.iterations());
}

// Real time is used because the client mostly waits for the server, which its own CPU time would
// not show. Fixed iteration counts make both variants of a pair run the same number of calls.
BENCHMARK(BM_ArchiveThroughLayer)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(10000);
BENCHMARK(BM_ArchivePlainLibpq)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(10000);
BENCHMARK(BM_Fetch500ThroughLayer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);
BENCHMARK(BM_Fetch500PlainLibpq)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

}  // namespace

BENCHMARK_MAIN();
