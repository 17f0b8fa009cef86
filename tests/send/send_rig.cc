/*
 * Runs send workers in virtual time against a test database and an optional gateway simulator. A
 * test builds a SendRig, adds pipes and queue rows, starts a WorkerRun, then reads the outcome
 * from tsms_send, tsms_sent and the log. One VirtualEnv is the clock for all of it, moved either
 * pause by pause through WatchedEnv or by ClockPump's own thread. Without a database the SendRig
 * constructor returns early and leaves gateway and host null, so readiness has to be checked
 * before anything that uses them.
 */
#include "tests/send/send_rig.h"

#include <cstdlib>

#include "platform/db/db.h"
#include "platform/text/text.h"
#include "src/common/untpub.h"
#include "src/content/content.h"
#include "src/contracts/tavrel_calls.h"

namespace sptavrel::testing {

// The lock is given up before the real sleep, which blocks until virtual time moves; holding it
// would block WaitSleep, Finish and Count meanwhile.
void WatchedEnv::SleepFor(Millis duration) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    sleeps_.push_back({clock_.Now(), duration, clock_.SteadyNow()});
  }
  cv_.notify_all();
  EnvWrapper::SleepFor(duration);
}

// The timeout applies to each of the two waits in turn, so a call can take about twice as long
// before it gives up.
std::optional<WatchedEnv::Sleep> WatchedEnv::WaitSleep(size_t n, Millis timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!cv_.wait_for(lock, timeout, [&] { return sleeps_.size() > n; })) return std::nullopt;
  // A copy, because a later push_back may move the vector's elements once the lock is released.
  Sleep sleep = sleeps_[n];
  lock.unlock();
  // Recorded before the thread parks; parked once the clock counts it as a sleeper.
  if (!clock_.WaitForSleepers(1, timeout)) return std::nullopt;
  return sleep;
}

void WatchedEnv::Finish(size_t n) {
  Sleep sleep;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Throws if pause n has not been recorded yet, so WaitSleep(n) comes first.
    sleep = sleeps_.at(n);
  }
  // Only the remainder is advanced: a 200 ms pause begun at 1000 ms, with the clock now at 1050,
  // moves it by 150. Steady time keeps this right when a test steps the wall clock.
  const SteadyPoint deadline = sleep.SteadyAt + sleep.Duration;
  const SteadyPoint now = clock_.SteadyNow();
  if (deadline > now) clock_.Advance(std::chrono::duration_cast<Millis>(deadline - now));
}

size_t WatchedEnv::Count() {
  std::lock_guard<std::mutex> lock(mu_);
  return sleeps_.size();
}

// The thread starts inside the initializer list and reads stop_ and step_ at once, so thread_ must
// stay the last member declared.
ClockPump::ClockPump(VirtualEnv& clock, Millis step)
    : clock_(clock), step_(step), thread_([this] {
        while (!stop_.load()) {
          // Time stands still while nobody sleeps, so real work such as an HTTP call does not use
          // up virtual time. With 20 ms steps a 200 ms pause takes ten rounds.
          if (clock_.Sleepers() > 0) clock_.Advance(step_);
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      }) {}

// Joining is required: destroying a std::thread that is still joinable ends the program.
ClockPump::~ClockPump() {
  stop_.store(true);
  thread_.join();
}

// Needs host, hence an available database. The connection serves only to read the lease seconds.
SendSettings SendRig::WorkerSettings() {
  db::Connection connection(db.ConnInfo());
  return SendSettingsFor(&host->ctx, GatewayTimeoutsFromEnvironment(),
                         ConfiguredLeaseSeconds(connection), TStringMgr::GetLocalIP());
}

// The worker sleeps in env, which may be a wrapper, while clock_ is the rig's own clock that the
// destructor advances. The rig and env must both outlive this object.
WorkerRun::WorkerRun(SendRig& rig, Env& env, int32_t pipe_no, int32_t thread_no)
    : clock_(rig.clock),
      worker_(std::make_unique<TSendThread>(&rig.host->ctx, pipe_no, thread_no,
                                            rig.WorkerSettings(), env)) {}

WorkerRun::~WorkerRun() {
  worker_->Terminate();
  // Repeats because the worker may enter another pause before it notices the stop; each round ends
  // up to one virtual second of waiting.
  while (worker_->Running()) {
    clock_.Advance(Millis(1000));
    std::this_thread::sleep_for(Millis(1));
  }
}

// Works once per rig, since a second rename would collide with getunsendsms_direct. Both arguments
// are pasted in as raw SQL, and select must yield the listed columns in the same order and types.
void SendRig::WrapFetch(const std::string& columns, const std::string& select) {
  db.Exec(
      "ALTER FUNCTION pkg_sms_send.getunsendsms(text, text, text, text, text, integer, text, text) "
      "RENAME TO getunsendsms_direct; CREATE FUNCTION pkg_sms_send.getunsendsms(p_pipe text, "
      "p_childpipe text, p_clientip text, p_threadno text, p_segment text, p_rowcnt integer, "
      "p_mms text DEFAULT '0', p_specifypipe text DEFAULT '0') RETURNS TABLE (" +
      columns + ") LANGUAGE sql AS $$ SELECT " + select +
      " FROM pkg_sms_send.getunsendsms_direct(p_pipe, p_childpipe, p_clientip, p_threadno, "
      "p_segment, p_rowcnt, p_mms, p_specifypipe) d $$");
}

void SendRig::DropQueueWakeUp() { db.Exec("DROP TRIGGER tsms_send_queued ON tsms_send"); }

std::string Quote(const std::string& value) {
  return "'" + text::ReplaceAll(value, "'", "''") + "'";
}

SendRig::SendRig(std::vector<std::string> gateway_args) {
  // The workers' journals and instance id: one folder per test, never shared between tests.
  setenv("SPTAVREL_STATE_DIR", StateDir().c_str(), 1);
  config = std::make_unique<TTavrelConfig>(dir.Path() + "/Tavrel.ini");
  scoped = std::make_unique<ScopedConfig>(config.get());
  if (!db.Available()) return;
  if (!gateway_args.empty()) gateway = std::make_unique<GatewaySim>(gateway_args);
  host = std::make_unique<TestHost>(db.ConnInfo(), clock);
  TContentSettings& c = host->content;
  // A prefix such as "(2/3)" takes 5 of the 70 characters and leaves 65 for text, so 150
  // characters become 65 + 65 + 20.
  c.SegmentLength = 70;
  c.MobilePrefixes = "134,135,136,137,138,139,150,151,152,157,158,159,182,187,188";
  c.UnicomPrefixes = "130,131,132,155,156,185,186";
  c.TelecomPrefixes = "133,153,180,189";
  c.Numbering = true;
  c.NumberingPattern = u"(m/n)";
  c.Adverts.push_back({u"【退订回T】", ""});
}

// Members go in reverse order of declaration, so host and gateway are destroyed before the clock
// and the database.
SendRig::~SendRig() = default;

// The returned item belongs to config; tests use it to change settings, such as FetchMaxCnt,
// before starting a worker.
TTavrelSetItem* SendRig::AddPipe(int32_t pipe_no, int32_t workers, const std::string& user,
                                 const std::string& password) {
  TTavrelSetItem* pipe = config->Sets.Add();
  pipe->PipeNo = pipe_no;
  pipe->PipeName.set("Pipe" + std::to_string(pipe_no));
  pipe->DownWebAddresss.set(gateway ? gateway->Url() : "http://127.0.0.1:9/tavrel");
  pipe->UseSendThread = true;
  pipe->SendThreadCnt = workers;
  pipe->SendMobile = pipe->SendUnicom = pipe->SendTelecom = true;
  pipe->FetchMaxCnt = 500;
  pipe->FetchPauseSecond = 300;
  pipe->StatusPauseMinute = 30;
  pipe->InDay = 7;
  pipe->UserName.set(user);
  pipe->Password.set(password);
  return pipe;
}

void SendRig::Enqueue(int64_t serial, int32_t pipe_no, const std::string& mobile,
                      const std::string& content, bool advert) {
  // Derived from the prefixes set in the constructor, so host must exist. In the row, pipe_no goes
  // to l_childpipe while l_pipe is 44, the same pair UnsendSmsParams asks for.
  const int carrier = GetMobileType(host->content, mobile);
  db.Exec(
      "INSERT INTO tsms_send (l_serialno, l_pipe, l_childpipe, c_mobile, c_content, "
      "c_priority, d_createdate, c_addadvert, l_carrier) VALUES (" +
      std::to_string(serial) + ", 44, " + std::to_string(pipe_no) + ", " + Quote(mobile) + ", " +
      Quote(content) + ", '1', now(), " + (advert ? "'1'" : "'0'") + ", " +
      std::to_string(carrier) + ")");
}

int SendRig::QueueCount() { return std::stoi(db.Scalar("SELECT count(*) FROM tsms_send")); }

int SendRig::QueueCount(int64_t serial) {
  return std::stoi(
      db.Scalar("SELECT count(*) FROM tsms_send WHERE l_serialno = " + std::to_string(serial)));
}

namespace {

// ArchiveSelect and ToRows both follow this order, which is how a value finds its column name; a
// column added here reaches both.
const char* const kArchiveColumns[] = {"l_serialno", "l_order",     "c_content",    "c_user",
                                       "c_spseq1",   "c_adcontent", "l_splitcount", "c_spstatus",
                                       "c_casue",    "c_sprptcode", "l_childpipe",  "c_mobile"};

std::vector<Row> ToRows(const std::vector<std::vector<std::string>>& raw) {
  std::vector<Row> rows;
  for (const auto& r : raw) {
    Row row;
    for (size_t i = 0; i < r.size() && i < std::size(kArchiveColumns); ++i)
      row[kArchiveColumns[i]] = r[i];
    rows.push_back(row);
  }
  return rows;
}

// The condition is inserted as raw SQL, so "true" selects the whole table. Casting to text gives
// every column one form to compare as a string.
std::string ArchiveSelect(const std::string& where) {
  std::string sql = "SELECT ";
  for (size_t i = 0; i < std::size(kArchiveColumns); ++i)
    sql += std::string(i ? ", " : "") + kArchiveColumns[i] + "::text";
  return sql + " FROM tsms_sent WHERE " + where + " ORDER BY l_serialno, l_order";
}

}  // namespace

std::vector<Row> SendRig::Archive(int64_t serial) {
  return ToRows(db.Rows(ArchiveSelect("l_serialno = " + std::to_string(serial))));
}

std::vector<Row> SendRig::AllArchive() { return ToRows(db.Rows(ArchiveSelect("true"))); }

int SendRig::ArchiveCount(const std::string& where) {
  return std::stoi(db.Scalar("SELECT count(*) FROM tsms_sent WHERE " + where));
}

void SendRig::AllowConnections(bool allow) { db.AllowConnections(allow); }

int SendRig::Logged(const std::string& text) { return host->log.FileCount(text); }

}  // namespace sptavrel::testing
