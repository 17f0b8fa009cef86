// What the statements of the workers cost as the archive grows: a fetch of 500 rows, an empty
// fetch, an archive record, a page of the status fetch, a delivery report and a batch of 64 of
// them (in one statement, and row by row where the batch form is missing), on archives of 0,
// 100,000 and 1,000,000 rows (another pipe's, loaded after the last ANALYZE, so every plan is
// made on the statistics of an empty table). Needs SPTAVREL_PG (scripts/pg-tmp).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "platform/db/db.h"
#include "src/common/db_params.h"
#include "src/contracts/gateway_replies.h"
#include "src/ledger/archive_record.h"
#include "src/send/fetch_params.h"
#include "src/status/status_writes.h"
#include "tests/fixtures/pg_fixture.h"

namespace {

using sptavrel::db::Connection;
using sptavrel::db::DataType;
using sptavrel::db::StoredProc;
using sptavrel::testing::FreshDatabase;

constexpr int kBatches = 40;    // fetches of 500 fresh rows per size
constexpr int kWaiting = 5000;  // segments of the run's pipe waiting for their status

// One database per archive size, loaded once.
FreshDatabase& Db(int64_t archived) {
  static std::map<int64_t, std::unique_ptr<FreshDatabase>> dbs;
  auto& db = dbs[archived];
  if (db) return *db;
  db = std::make_unique<FreshDatabase>();
  if (!db->Available()) return *db;
  db->Exec("ANALYZE");
  db->Exec(
      "INSERT INTO tsms_sent (l_serialno, l_order, l_pipe, l_childpipe, c_spseq1, "
      "c_spstatus, c_sprptcode) SELECT 900000000000 + g, 1, 44, 9, 'OLD' || g, '0', "
      "'DELIVRD' FROM generate_series(1, " +
      std::to_string(archived) + ") g");
  db->Exec(
      "INSERT INTO tsms_send (l_serialno, l_childpipe, l_carrier, c_mobile, c_content) "
      "VALUES (1, 8, 0, '13800000000', 'archived')");
  db->Exec("SELECT setval('tsms_send_serial_seq', 1000)");
  db->Exec(
      "INSERT INTO tsms_send (l_childpipe, l_carrier, c_mobile, c_content) SELECT 1, g % 3, "
      "'1380000' || g, repeat('短信内容', 20) FROM generate_series(1, " +
      std::to_string(kBatches * 500) + ") g");
  db->Exec(
      "INSERT INTO tsms_sent (l_serialno, l_order, l_pipe, l_childpipe, c_spseq1, "
      "c_sprptcode) SELECT 800000000000 + g, 1, 44, 1, 'REF' || g, '-99999-' "
      "FROM generate_series(1, " +
      std::to_string(kWaiting) + ") g");
  return *db;
}

// A connection of a sender's installation.
std::unique_ptr<Connection> Sender(FreshDatabase& db) {
  auto c = std::make_unique<Connection>(db.ConnInfo());
  c->SetSessionSettings({{"sptavrel.instance", "bench"}});
  return c;
}

// The parameters are built by the workers' own functions, so each statement is measured as they
// call it.
void Fetch(StoredProc& proc, int thread, int child, int rows) {
  proc.Close();
  const sptavrel::FetchRequest request{child, thread, "10.0.0.1", "0,1,2,", rows};
  sptavrel::BindParams(proc, sptavrel::UnsendSmsParams(request));
  proc.Open();
}

#define NEED_DB(db) \
  if (!(db).Available()) return state.SkipWithError((db).Why().c_str())

// 500 rows nobody held, each time for a new holder.
void BM_Fetch500(benchmark::State& state) {
  FreshDatabase& db = Db(state.range(0));
  NEED_DB(db);
  auto c = Sender(db);
  StoredProc proc(c.get(), "pkg_sms_send.getUnsendSms");
  int thread = 0;
  for (auto _ : state) {
    Fetch(proc, ++thread, 1, 500);
    if (proc.IsEmpty()) state.SkipWithError("the queue ran dry");
  }
}

// A pipe with nothing to hand out: what every idle worker asks once a second.
void BM_EmptyFetch(benchmark::State& state) {
  FreshDatabase& db = Db(state.range(0));
  NEED_DB(db);
  auto c = Sender(db);
  StoredProc proc(c.get(), "pkg_sms_send.getUnsendSms");
  for (auto _ : state) Fetch(proc, 1, 7, 500);
}

void BM_Archive(benchmark::State& state) {
  FreshDatabase& db = Db(state.range(0));
  NEED_DB(db);
  auto c = Sender(db);
  StoredProc proc(c.get(), "pkg_sms_send.sendArchive");
  static int order = 0;
  for (auto _ : state) {
    sptavrel::ArchivedSegment segment;
    segment.Serial = 1;
    segment.Order = ++order;
    segment.Content = "短信内容 segment";
    segment.User = "operator";
    segment.Result = sptavrel::OutcomeOfReply("success;0;REF-" + std::to_string(order));
    sptavrel::BindParams(proc, sptavrel::SendArchiveParams(segment));
    proc.ExecProc();
  }
}

// A page of segments due for a poll (1,000 of the 5,000 waiting).
void BM_StatusFetch(benchmark::State& state) {
  FreshDatabase& db = Db(state.range(0));
  NEED_DB(db);
  auto c = Sender(db);
  StoredProc proc(c.get(), "pkg_sms_send.GetUnsignStatusSMS");
  for (auto _ : state) {
    proc.Close();
    proc.ClearParameters();
    proc.CreateParameter("p_pipe", DataType::String, 10, "44");
    proc.CreateParameter("p_rptcode", DataType::String, 20, "-99999-");
    proc.CreateParameter("p_inday", DataType::Integer, 10, "7");
    proc.Open();
  }
}

// A delivery report: the status of one waiting segment is written (the same row over again, as a
// report of an undelivered segment keeps it out of the waiting ones only once).
void BM_Report(benchmark::State& state) {
  FreshDatabase& db = Db(state.range(0));
  NEED_DB(db);
  auto c = Sender(db);
  const std::string serial =
      db.Scalar("SELECT min(l_sendserial) FROM tsms_sent WHERE c_sprptcode = '-99999-'");
  StoredProc proc(c.get(), "pkg_sms_up.doFail_tavrel");
  for (auto _ : state) {
    sptavrel::BindStatusParams(proc, serial, "2");
    proc.ExecProc();
  }
}

// A batch of the status worker's 64 reports, as StatusWrites writes it: in one statement
// (pkg_sms_up), or one doFail_tavrel call per report (pkg_sms_up_base, its batch form dropped).
void ReportBatch(benchmark::State& state, bool one_statement) {
  FreshDatabase& db = Db(state.range(0));
  NEED_DB(db);
  if (!one_statement) db.Exec("DROP PROCEDURE IF EXISTS pkg_sms_up_base.dofail_tavrel_batch");
  auto c = Sender(db);
  const auto serials = db.Rows(
      "SELECT l_sendserial FROM tsms_sent WHERE c_sprptcode = '-99999-' ORDER BY 1 LIMIT " +
      std::to_string(sptavrel::StatusWrites::kBatch));
  sptavrel::StatusWrites writes(
      c.get(), one_statement ? "pkg_sms_up" : "pkg_sms_up_base",
      [&](const std::exception& e) { state.SkipWithError(e.what()); },
      [&](const std::string&, const char*) { state.SkipWithError("a report was refused"); });
  for (auto _ : state) {
    for (const auto& row : serials) writes.Add(row[0], "2");
    writes.Flush();
  }
  if (writes.OneCallPerBatch() != one_statement) state.SkipWithError("not the form asked for");
}

void BM_ReportBatchOneStatement(benchmark::State& state) { ReportBatch(state, true); }
void BM_ReportBatchRowByRow(benchmark::State& state) { ReportBatch(state, false); }

#define SIZES Arg(0)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Fetch500)->SIZES->Iterations(kBatches / 4);
BENCHMARK(BM_EmptyFetch)->SIZES;
BENCHMARK(BM_Archive)->SIZES;
BENCHMARK(BM_StatusFetch)->SIZES;
BENCHMARK(BM_Report)->SIZES;
BENCHMARK(BM_ReportBatchOneStatement)->SIZES;
BENCHMARK(BM_ReportBatchRowByRow)->SIZES;

}  // namespace

BENCHMARK_MAIN();
