// Messages per second through the whole send pipeline (fetch, prepare, submit over HTTP,
// archive) with 1, 2, 4 and 8 workers, against the gateway simulator without added latency and
// a private PostgreSQL server; beside it a plain loop that makes the same database calls
// (getUnsendSms, sendArchive) and HTTP calls with libpq and libcurl alone.
//
// Needs SPTAVREL_PG (scripts/pg-tmp start DIR) and build/bin/tavrel-gateway.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "src/common/untpub.h"
#include "src/send/pipe_send.h"
#include "tests/send/send_rig.h"

namespace sptavrel {
namespace {

using testing::SendRig;
using namespace std::chrono_literals;

// Every refill loads this many rows, and both benchmarks count a round as finished only when as
// many are archived.
constexpr int kMessages = 4000;

// Real time, except the one-second spacing between worker starts, a fixed cost of the start
// that would otherwise dominate a short run.
class BenchEnv : public EnvWrapper {
 public:
  BenchEnv() : EnvWrapper(DefaultEnv()) {}
  void SleepFor(Millis d) override {
    // Matches exactly 1000 ms: a sleep of any other length through this Env still takes its time.
    if (d != 1000ms) EnvWrapper::SleepFor(d);
  }
};

// Built on first use and shared by both benchmarks; it is not deleted, so no destructor runs at
// exit. The pipe is added only when the rig is ready, so callers check Ready() before touching the
// configuration.
SendRig& Rig() {
  static SendRig* rig = [] {
    auto* r = new SendRig({"--account", "user1:pass1:1000000000"});
    if (r->Ready()) r->AddPipe(1, 1)->FetchPauseSecond = 0;
    return r;
  }();
  return *rig;
}

// Starts each round from the same state: an empty archive and serials 1 to 4000. Serial 42 gets
// mobile 13800000042. Pipe 44 and child pipe 1 are the values PlainWorker passes to its fetch.
void Refill(SendRig& rig) {
  rig.db.Exec("TRUNCATE tsms_sent");
  rig.db.Exec("DELETE FROM tsms_send");
  rig.db.Exec(
      "INSERT INTO tsms_send (l_serialno, l_pipe, l_childpipe, c_mobile, c_content, c_priority, "
      "d_createdate, c_addadvert, l_carrier) SELECT g, 44, 1, '138' || lpad(g::text, 8, '0'), "
      "'验证码' || g || '，请勿告诉他人。', '1', now(), '0', 0 FROM generate_series(1, " +
      std::to_string(kMessages) + ") g");
}

// An empty queue alone would hide lost messages, so the archive must also hold one row per
// message.
bool Drained(SendRig& rig) {
  return rig.db.Scalar("SELECT count(*) FROM tsms_send") == "0" && rig.ArchiveCount() == kMessages;
}

// One connection for the whole wait: a new connection per look would start a server process
// every few milliseconds beside the workers being measured.
void WaitDrained(SendRig& rig) {
  PGconn* conn = PQconnectdb(rig.db.ConnInfo().c_str());
  const std::string sql =
      "SELECT (SELECT count(*) FROM tsms_send) = 0 AND (SELECT count(*) FROM tsms_sent) = " +
      std::to_string(kMessages);
  for (;;) {
    PGresult* r = PQexec(conn, sql.c_str());
    // The status test comes first because a failed query has no row to read; it counts as not done
    // yet and is asked again. 't' is how PostgreSQL writes true in text form.
    const bool done = PQresultStatus(r) == PGRES_TUPLES_OK && PQgetvalue(r, 0, 0)[0] == 't';
    PQclear(r);
    if (done) break;
    std::this_thread::sleep_for(10ms);
  }
  PQfinish(conn);
}

// Each iteration builds a fresh group of workers over a refilled queue. The time is set by hand,
// from before the group is constructed until the tables show the work done.
void BM_SendPipeline(benchmark::State& state) {
  SendRig& rig = Rig();
  if (!rig.Ready()) return state.SkipWithError(rig.db.Why().c_str());
  // The argument from ThreadCounts (1, 2, 4 or 8), put into the shared configuration before the
  // group is built.
  rig.config->Sets.Items(0)->SendThreadCnt = static_cast<int32_t>(state.range(0));
  BenchEnv env;
  for (auto _ : state) {
    state.PauseTiming();
    Refill(rig);
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    TPipeSend group(&rig.host->ctx, env);
    group.Build();
    // The workers' own count first: looking into the queue table while they work would cost
    // them (every archive renews leases, so the table is full of dead rows to scan).
    while (group.SentCount() < kMessages) std::this_thread::sleep_for(1ms);
    // The workers' count says nothing about what is visible in the database, so the tables have
    // the last word. Polling every 10 ms can add about that much to the time.
    WaitDrained(rig);
    // The clock is read here, before the workers are told to stop, so shutting them down is not
    // measured.
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // The order matters: ask the workers to stop, wait until none runs, and only then free them.
    group.TerminateAll();
    while (group.IsRunning()) std::this_thread::sleep_for(5ms);
    group.FreeWorkers();
  }
  // The count is multiplied by the iterations and divided by their summed time: three rounds
  // taking 6 s in all give 12,000 / 6 = 2,000 messages/s.
  state.counters["messages/s"] =
      benchmark::Counter(kMessages, benchmark::Counter::kIsIterationInvariantRate);
}

// ---- the plain loop ----

struct Pg {
  // The fetch serves a holder of one installation: the session names it, as the workers' do.
  explicit Pg(const std::string& conninfo)
      : conn(PQconnectdb((conninfo + " options='-c sptavrel.instance=plain-loop'").c_str())) {}
  ~Pg() { PQfinish(conn); }
  // Sends every value as text and leaves the parameter types to the server. The pointers in p
  // borrow from `values`, which outlives the call; the caller clears the result.
  PGresult* Exec(const char* sql, const std::vector<std::string>& values) {
    std::vector<const char*> p;
    for (const auto& v : values) p.push_back(v.c_str());
    return PQexecParams(conn, sql, static_cast<int>(p.size()), nullptr, p.data(), nullptr, nullptr,
                        0);
  }
  PGconn* conn;
};

// libcurl may deliver one reply in several pieces, hence the append. Returning any other number
// than the bytes offered would abort the transfer.
size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// One handle kept for many requests lets libcurl reuse the connection. A handle must not be used
// by two threads at once, so each worker has its own.
struct Http {
  Http() : curl(curl_easy_init()) {}
  ~Http() { curl_easy_cleanup(curl); }
  std::string Field(const char* name, const std::string& value) {
    // Percent-encodes the value, so that an & inside a message (sent as %26) does not start a new
    // form field.
    char* escaped = curl_easy_escape(curl, value.c_str(), static_cast<int>(value.size()));
    std::string out = std::string(name) + "=" + escaped;
    curl_free(escaped);
    return out;
  }
  std::string Post(const std::string& url, const std::string& body) {
    std::string reply;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // libcurl keeps only the pointer here, so `body` has to stay alive until the transfer returns.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    // Set again on each call, because `reply` is a local and the previous call's pointer no longer
    // holds.
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_perform(curl);
    return reply;
  }
  CURL* curl;
};

constexpr const char* kFetchSql =
    "SELECT * FROM pkg_sms_send.getunsendsms(p_pipe => $1, p_childpipe => $2, p_clientip => $3, "
    "p_threadno => $4, p_segment => $5, p_rowcnt => $6, p_mms => $7, p_specifypipe => $8)";
// The parameters are named, but the values are bound by number, so the list in PlainWorker must
// keep the order $1 to $15.
constexpr const char* kArchiveSql =
    "CALL pkg_sms_send.sendarchive(p_del => $1, p_serial => $2, p_sendserial => $3, "
    "p_order => $4, p_content => $5, p_user => $6, p_serialmode => $7, p_serialresidual => $8, "
    "p_spseqint => $9, p_spseqstr => $10, p_adcontent => $11, p_splitcount => $12, "
    "p_spstatus => $13, p_casue => $14, p_sprptcode => $15)";

// Fetches up to 500 rows at a time, then posts and archives them one by one until a fetch comes
// back empty. An SQL error ends only this thread; the messages it leaves behind are caught by the
// Drained check in BM_PlainLoop.
void PlainWorker(SendRig& rig, int thread_no, const std::string& account_no,
                 const std::string& account_ref) {
  Pg pg(rig.db.ConnInfo());
  Http http;
  const std::string url = rig.gateway->Url() + "/Send";
  for (;;) {
    PGresult* rows = pg.Exec(
        kFetchSql, {"44", "1", "127.0.0.1", std::to_string(thread_no), "0,1,2,", "500", "0", "0"});
    if (PQresultStatus(rows) != PGRES_TUPLES_OK) {
      std::fprintf(stderr, "fetch: %s", PQerrorMessage(pg.conn));
      PQclear(rows);
      return;
    }
    const int n = PQntuples(rows);
    for (int r = 0; r < n; ++r) {
      const std::string serial = PQgetvalue(rows, r, PQfnumber(rows, "l_serialno"));
      const std::string mobile = PQgetvalue(rows, r, PQfnumber(rows, "c_mobile"));
      const std::string content = PQgetvalue(rows, r, PQfnumber(rows, "c_content"));
      const std::string reply = http.Post(
          url, http.Field("accountno", account_no) + "&" + http.Field("accountref", account_ref) +
                   "&" + http.Field("mobile", mobile) + "&" + http.Field("content", content));
      // Takes what follows the last semicolon: "success;0;REF7" gives "REF7". With no semicolon,
      // npos + 1 wraps to 0 and the whole reply is kept.
      const std::string ref = reply.substr(reply.rfind(';') + 1);
      // The reference goes in as p_spseqstr, and "-99999-" marks the row as still waiting for its
      // status.
      PGresult* done = pg.Exec(kArchiveSql, {"1", serial, "0", "1", content, "bench", "0", "0", "0",
                                             ref, "", "1", "0", "", "-99999-"});
      // A CALL reports tuples instead of a plain command when the procedure has output parameters,
      // so both count as success.
      const bool ok =
          PQresultStatus(done) == PGRES_COMMAND_OK || PQresultStatus(done) == PGRES_TUPLES_OK;
      PQclear(done);
      if (!ok) {
        std::fprintf(stderr, "archive: %s", PQerrorMessage(pg.conn));
        PQclear(rows);
        return;
      }
    }
    PQclear(rows);
    if (n == 0) return;
  }
}

void BM_PlainLoop(benchmark::State& state) {
  SendRig& rig = Rig();
  if (!rig.Ready()) return state.SkipWithError(rig.db.Why().c_str());
  Http http;
  // Asks for the account once, outside the timed part, with the user and password the rig's
  // simulator was started with.
  const std::string info = http.Post(
      rig.gateway->Url() + "/GetInfo",
      http.Field("user", "user1") + "&" + http.Field("pwd", TEncrypt::MD5Digest("pass1")));
  // A reply "1;REF1;x" gives account number "1" and reference "REF1".
  const std::string account_no = info.substr(0, info.find(';'));
  const std::string rest = info.substr(info.find(';') + 1);
  const std::string account_ref = rest.substr(0, rest.find(';'));
  for (auto _ : state) {
    state.PauseTiming();
    Refill(rig);
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    // Thread numbers start at 1 and go into the fetch as p_threadno. std::ref is needed because
    // std::thread would otherwise copy the rig.
    for (int t = 1; t <= state.range(0); ++t)
      threads.emplace_back(PlainWorker, std::ref(rig), t, account_no, account_ref);
    for (auto& t : threads) t.join();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // Checked after the time is taken. A worker that gave up early would otherwise make the round
    // look faster than it was.
    if (!Drained(rig)) state.SkipWithError("the plain loop left messages behind");
  }
  state.counters["messages/s"] =
      benchmark::Counter(kMessages, benchmark::Counter::kIsIterationInvariantRate);
}

// Three fixed iterations, since each needs a refill of the queue; manual time makes the reported
// figure the one set by SetIterationTime.
void ThreadCounts(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_SendPipeline)->Apply(ThreadCounts);
BENCHMARK(BM_PlainLoop)->Apply(ThreadCounts);

}  // namespace
}  // namespace sptavrel

BENCHMARK_MAIN();
