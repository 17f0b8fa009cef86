/*
 * Drives the ledger under test the way a sending run would, and reads back from the database, the
 * gateway and the log what became of each message. A worker settles its journal first, then
 * fetches, sends and commits in turn until a fetch comes back empty. Workers keep a reference to
 * the rig and use its pending set, gateway, files, clock and stop flag, so the rig must outlive
 * them. The checks match messages by the mobile and text that queueing gave them.
 */
#include "tests/ledger/ledger_rig.h"

#include <cstdlib>

#include "platform/text/text.h"
#include "src/common/db_params.h"
#include "src/common/db_retry.h"
#include "src/common/worker_session.h"
#include "src/send/fetch_params.h"

namespace sptavrel::testing {
namespace {

constexpr char kAddress[] = "10.9.8.7";

}  // namespace

// The reconnector keeps the connection's address and the ledger keeps both, so the ledger is built
// last, once the session's interrupt and settings are in place.
LedgerWorker::LedgerWorker(LedgerRig& rig, LedgerSettings settings)
    : rig_(rig),
      worker_no_(settings.WorkerNo),
      connection_(rig.db.ConnInfo()),
      reconnector_(
          {&connection_, [&rig] { return rig.db.ConnInfo(); }, rig.log.Log(),
           "worker " + std::to_string(settings.WorkerNo) + " back", &rig.stop, nullptr, nullptr},
          rig.time) {
  connection_.SetInterrupt(&rig.stop);
  connection_.SetSessionSettings(
      WorkerSessionSettings(SendWorkerSessionName(kAddress, settings.PipeNo, settings.WorkerNo),
                            rig.instance, static_cast<int32_t>(settings.Lease.count())));
  // Looked up at each turn, so a test may set the rig's hook after making the worker; rig.state,
  // by contrast, is taken once, below.
  auto await_turn = [&rig](const std::function<void()>& before_wait) {
    return rig.await_turn ? rig.await_turn(before_wait) : true;
  };
  ledger_ = std::make_unique<SegmentLedger>(
      settings,
      LedgerContext{&connection_, &reconnector_, &rig.pending, rig.log.Log(), nullptr, &rig.stop,
                    await_turn, rig.state},
      rig.files);
  account_ = rig.gateway.SignIn();
}

LedgerWorker::~LedgerWorker() {
  // The ledger points at the connection, so it goes while that is still open.
  ledger_.reset();
  connection_.Close();
}

std::vector<Fetched> LedgerWorker::Fetch() {
  for (;;) {
    try {
      return FetchOnce();
    } catch (const std::exception& e) {
      // As a worker's fetch does: a lost connection is opened again, and the fetch asked again.
      ledger_->LeaseUnknown();
      if (ClassifyDbFailure(e) != DbFailure::Transient) throw;
      // After a recovery the loop starts FetchOnce from its top, so the archive is checked before
      // rows are asked for again.
      if (!reconnector_.Recover(e, [](const std::string&) {})) throw;
    }
  }
}

std::vector<Fetched> LedgerWorker::FetchOnce() {
  ledger_->ReconcileIfReconnected();
  // Taken before the query: a lease counted from here can seem to end early, but not late, however
  // slow the reply.
  const SteadyPoint asked = rig_.time.SteadyNow();
  db::StoredProc fetch(&connection_, "pkg_sms_send.getUnsendSms");
  BindParams(fetch, UnsendSmsParams({1, worker_no_, kAddress, "0,1,2,", 500}));
  fetch.Open();
  reconnector_.Answered();
  std::vector<Fetched> rows;
  for (; !fetch.Eof(); fetch.Next())
    rows.push_back({*text::ParseInt64(fetch.FieldAsString("l_serialno")),
                    fetch.FieldAsString("c_mobile"), fetch.FieldAsString("c_content"),
                    *text::ParseInt32(fetch.FieldAsString("l_archived"))});
  ledger_->LeaseConfirmed(asked);
  return rows;
}

Submitted LedgerWorker::Send(const Fetched& message, int32_t order, int32_t segments) {
  SubmissionBegin begin;
  begin.Key = {message.Serial, order};
  // Send(m, 2, 2) is the last segment, with text "message 1 part 2" for message 1. A lone segment
  // keeps the plain text, which is what ExactlyOnce looks for.
  begin.Last = order == segments;
  begin.PipeNo = 1;
  begin.SplitCount = segments;
  begin.Mobile = message.Mobile;
  begin.Content =
      segments == 1 ? message.Content : message.Content + " part " + std::to_string(order);
  begin.User = "tester";
  return ledger_->Submit(begin, rig_.gateway, account_);
}

bool LedgerWorker::Settle() {
  return ledger_->SettleJournal([this](const SubmissionBegin& begin) -> std::optional<Outcome> {
    return ledger_->Call(begin, rig_.gateway, account_);
  });
}

Step LedgerWorker::Run() {
  if (!Settle()) return Step::Stop;
  for (;;) {
    const std::vector<Fetched> batch = Fetch();
    if (batch.empty()) return Step::Next;
    for (const Fetched& message : batch) {
      const Step step = Send(message).Then;
      // These two leave before the Commit below; Skip and Unavailable go on with the next message.
      if (step == Step::Stop || step == Step::Held) return step;
      // Drops the rest of the batch, yet the window is still committed before the next fetch.
      if (step == Step::Refetch) break;
    }
    // A Refetch from here needs no case of its own, since the loop fetches next anyway.
    if (const Step end = ledger_->Commit(); end == Step::Stop) return end;
  }
}

LedgerRig::LedgerRig() {
  // Matches the 600 s Lease in Settings(), so server and ledger agree. Without a database the rig
  // can still be built.
  if (Ready())
    db.Exec("UPDATE tsms_parameter SET c_value = '600' WHERE c_item = 'SendLeaseSeconds'");
}

// Mobile() and Content() must build the same strings as this SQL. Serials keep to four digits:
// lpad would cut 12345 to 1234. Queue(2, 3) makes 2, 3 and 4.
void LedgerRig::Queue(int64_t first, int count) {
  db.Exec(
      "INSERT INTO tsms_send (l_serialno, l_pipe, l_childpipe, c_mobile, c_content, "
      "c_priority, d_createdate, c_addadvert, l_carrier) SELECT g, 44, 1, "
      "'1380000' || lpad(g::text, 4, '0'), 'message ' || g, '1', now(), '0', 0 "
      "FROM generate_series(" +
      std::to_string(first) + ", " + std::to_string(first + count - 1) + ") g");
}

std::string LedgerRig::Mobile(int64_t serial) {
  std::string digits = std::to_string(serial);
  return "1380000" + std::string(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits;
}

std::string LedgerRig::Content(int64_t serial) { return "message " + std::to_string(serial); }

LedgerSettings LedgerRig::Settings(int32_t worker_no) const {
  LedgerSettings s;
  s.PipeNo = 1;
  s.WorkerNo = worker_no;
  s.Lease = std::chrono::seconds(600);
  s.GatewayBound = Millis(1000);
  s.ArchiveWindow = Millis(20);
  // Named by worker number, so a later worker with the same number opens the journal the earlier
  // one left.
  s.JournalPath = dir.File("send-1-" + std::to_string(worker_no) + ".journal");
  return s;
}

std::unique_ptr<LedgerWorker> LedgerRig::Worker(int32_t worker_no) {
  return Worker(Settings(worker_no));
}

std::unique_ptr<LedgerWorker> LedgerRig::Worker(const LedgerSettings& settings) {
  return std::make_unique<LedgerWorker>(*this, settings);
}

int LedgerRig::ArchiveRows(int64_t serial) {
  return std::stoi(
      db.Scalar("SELECT count(*) FROM tsms_sent WHERE l_serialno = " + std::to_string(serial)));
}

std::string LedgerRig::ArchiveColumn(int64_t serial, const std::string& column) {
  return db.Scalar("SELECT " + column +
                   " FROM tsms_sent WHERE l_serialno = " + std::to_string(serial));
}

int LedgerRig::QueueCount() { return std::stoi(db.Scalar("SELECT count(*) FROM tsms_send")); }

void LedgerRig::AllowConnections(bool allow) { db.AllowConnections(allow); }

int LedgerRig::Logged(const std::string& text) { return log.FileCount(text); }

std::string LedgerRig::Log() {
  std::string all;
  for (const std::string& m : log.FileMessages()) all += "\n  " + m;
  return all;
}

std::string LedgerRig::JournalBytes(int32_t worker_no) {
  return ReadFile(Settings(worker_no).JournalPath);
}

::testing::AssertionResult LedgerRig::ExactlyOnce(int64_t first, int64_t last, bool taken) {
  for (int64_t serial = first; serial <= last; ++serial) {
    const int sent = gateway.Taken(Mobile(serial), Content(serial));
    // Twice is a failure even with `taken` false; that only lets a message pass with none.
    if (sent > 1 || (taken && sent != 1))
      return ::testing::AssertionFailure() << "message " << serial << " taken " << sent << " times";
    if (ArchiveRows(serial) != 1)
      return ::testing::AssertionFailure()
             << "message " << serial << " archived " << ArchiveRows(serial) << " times" << Log();
  }
  // Counts the whole queue, so a message outside the range fails this too.
  if (QueueCount() != 0) return ::testing::AssertionFailure() << QueueCount() << " still queued";
  return ::testing::AssertionSuccess();
}

}  // namespace sptavrel::testing
