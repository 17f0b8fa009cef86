/*
 * Sends queued messages and collects their status with plain threads. Each sender signs in, then
 * fetches a batch, cuts every message into segments, and sends and archives one segment before the
 * next, until a fetch comes back empty. Meanwhile one collector fetches archived segments that
 * wait for a status, asks the gateway about each and records the answers. The two sides meet only
 * in the database and in the sending_done flag, which is set after all senders are joined and lets
 * the collector stop. Every thread has its own connection, and an exception ends just the thread
 * it occurs in.
 */
#include "bench/e2e/baseline_loop.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/e2e/host_home.h"
#include "bench/e2e/message_load.h"
#include "platform/db/db.h"
#include "platform/text/text.h"
#include "src/common/untpub.h"
#include "src/content/content.h"
#include "src/contracts/tavrel_calls.h"

namespace sptavrel::e2e {
namespace {

using db::DataType;

// What the gateway's GetInfo reply yields. The send and status requests both carry the two values.
struct Account {
  int32_t No = 0;
  std::string Ref;
};

// Passes the password as its MD5 digest. A reply that does not parse as account data throws, which
// ends the calling thread through FirstError::Guard.
Account SignIn(const std::string& url, int32_t pipe) {
  auto info = ParseAccountInfo(
      GatewayGetInfo(url, PipeUser(pipe), TEncrypt::MD5Digest(PipePassword(pipe))));
  if (!info)
    throw std::runtime_error("GetInfo refused the account of pipe " + std::to_string(pipe));
  return {info->AccountNo, info->AccountRef};
}

// One sending thread's work and state. An object is built and run inside its own thread, so
// nothing in it needs a lock.
class Sender {
 public:
  Sender(const BaselinePlan& plan, int32_t pipe, int32_t thread_no)
      : plan_(plan),
        pipe_(pipe),
        thread_no_(thread_no),
        db_(plan.ConnInfo),
        fetch_(&db_, "pkg_sms_send.getUnsendSms"),
        archive_(&db_, "pkg_sms_send.sendArchive"),
        content_(BenchContentSettings()) {}

  // Returns when a fetch finds no rows; a database or gateway exception passes through to Guard.
  // The pause follows every batch that had rows, including the last.
  void Run() {
    // The fetch serves a holder of one installation, as it does the workers.
    db_.SetSessionSettings({{"sptavrel.instance", "baseline-loop"}});
    db_.Open();
    account_ = SignIn(plan_.GatewayUrl, pipe_);
    while (Fetch()) {
      for (; !fetch_.Eof(); fetch_.Next()) SendRow();
      std::this_thread::sleep_for(std::chrono::milliseconds(plan_.BatchPauseMs));
    }
  }

 private:
  // Closes the previous result before binding again, since the same procedure object serves every
  // batch. False means an empty result, the normal end of Run.
  bool Fetch() {
    fetch_.Close();
    fetch_.ClearParameters();
    fetch_.CreateParameter("p_pipe", DataType::String, 10, "44");
    fetch_.CreateParameter("p_childPipe", DataType::String, 10, std::to_string(pipe_));
    fetch_.CreateParameter("p_clientip", DataType::String, 50, "127.0.0.1");
    // Keeps apart the threads that serve the same pipe, which otherwise send identical parameters.
    fetch_.CreateParameter("p_ThreadNo", DataType::String, 10, std::to_string(thread_no_));
    fetch_.CreateParameter("p_segment", DataType::String, 10, "0,1,2,");
    fetch_.CreateParameter("p_rowcnt", DataType::Integer, 20, std::to_string(plan_.FetchMaxCnt));
    fetch_.CreateParameter("p_mms", DataType::String, 10, "0");
    fetch_.CreateParameter("p_specifypipe", DataType::String, 10, "0");
    fetch_.Open();
    return !fetch_.IsEmpty();
  }

  void SendRow() {
    const std::string serial = fetch_.FieldAsString("l_serialno");
    const std::string mobile = text::Trim(fetch_.FieldAsString("c_mobile"));
    // info_ is reused from row to row, so it is cleared before this row's flag is set. Archive
    // later reads the advert text from it.
    info_.Clear();
    info_.AddAdvert = fetch_.FieldAsString("c_addadvert") == "1";
    std::vector<std::string> segments =
        SplitContent(content_, fetch_.FieldAsString("c_content"), info_);
    for (size_t i = 0; i < segments.size(); ++i) {
      const std::string text = text::ReplaceAll(segments[i], "'", "''");
      std::string reply = GatewaySend(plan_.GatewayUrl, account_.No, account_.Ref, mobile, text);
      // Orders count from 1 and only the final segment is marked last: three segments give 1, 2
      // and 3, with last true for 3.
      Archive(serial, static_cast<int>(i + 1), i + 1 == segments.size(), text, reply);
    }
  }

  // The gateway's reply decides four parameters together. An accepted segment gets status "0", its
  // reference, no cause and the waiting code; a refused one gets status "1", no reference, the
  // cause and an empty code.
  void Archive(const std::string& serial, int order, bool last, const std::string& text,
               const std::string& reply) {
    const bool accepted = IsSendAccepted(reply);
    archive_.Close();
    archive_.ClearParameters();
    auto add = [&](const char* name, DataType type, int size, std::string value) {
      archive_.CreateParameter(name, type, size, std::move(value));
    };
    add("p_del", DataType::String, 10, last ? "1" : "0");
    add("p_serial", DataType::String, 20, serial);
    add("p_sendserial", DataType::String, 10, "0");
    add("p_order", DataType::Integer, 10, std::to_string(order));
    add("p_content", DataType::String, 2000, text);
    add("p_user", DataType::String, 50, "bench");
    add("p_serialmode", DataType::Integer, 10, "0");
    add("p_serialresidual", DataType::Integer, 10, "0");
    add("p_spseqint", DataType::Integer, 10, "0");
    add("p_spseqstr", DataType::String, 100, accepted ? SendReference(reply) : "");
    add("p_adcontent", DataType::String, 4000, info_.AdvertText);
    add("p_splitcount", DataType::Integer, 10, "1");
    add("p_spstatus", DataType::String, 10, accepted ? "0" : "1");
    add("p_casue", DataType::String, 200, accepted ? "" : SendCause(reply));
    // The same code is what StatusCollector::Fetch asks for, so it must match there. A refused
    // segment is stored without it and is not polled for a status.
    add("p_sprptcode", DataType::String, 50, accepted ? "-99999-" : "");
    archive_.ExecProc();
  }

  const BaselinePlan& plan_;
  int32_t pipe_, thread_no_;
  // Declared before the procedures that are constructed with its address, so it is built before
  // them and destroyed after them.
  db::Connection db_;
  db::StoredProc fetch_, archive_;
  TContentSettings content_;
  TSMSInfo info_;
  Account account_;
};

// The single status thread's work. It keeps references to the plan and the flag, so both must
// outlive it; RunBaselineLoop joins the thread before either goes away.
class StatusCollector {
 public:
  StatusCollector(const BaselinePlan& plan, const std::atomic<bool>& sending_done)
      : plan_(plan),
        sending_done_(sending_done),
        db_(plan.ConnInfo),
        fetch_(&db_, "pkg_sms_send.GetUnsignStatusSMS"),
        record_(&db_, "pkg_sms_up.doFail_tavrel") {}

  void Run() {
    db_.Open();
    // One sign-in serves all status requests: the account of pipe 1 is used whichever pipe sent
    // the segment.
    account_ = SignIn(plan_.GatewayUrl, 1);
    for (;;) {
      // Read before the fetch: an empty fetch after the senders ended means nothing is left.
      const bool done = sending_done_.load();
      if (Fetch()) {
        for (; !fetch_.Eof(); fetch_.Next()) CollectRow();
      } else if (done) {
        return;
      } else {
        // Waits only when nothing is due while senders still work. After a fetch that had rows the
        // next one follows at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  }

 private:
  bool Fetch() {
    fetch_.Close();
    fetch_.ClearParameters();
    fetch_.CreateParameter("p_pipe", DataType::String, 10, "44");
    fetch_.CreateParameter("p_rptcode", DataType::String, 20, "-99999-");
    fetch_.CreateParameter("p_inday", DataType::Integer, 10, "7");
    fetch_.Open();
    return !fetch_.IsEmpty();
  }

  void CollectRow() {
    const std::string serial = fetch_.FieldAsString("l_sendserial");
    const std::string reply = text::Trim(GatewayGetStatus(
        plan_.GatewayUrl, account_.No, account_.Ref, fetch_.FieldAsString("c_spseq1")));
    StatusDecision decision = DecideStatus(reply);
    // Nothing is written for an undecided segment, so it keeps its waiting code and a later fetch
    // can return it. The collector therefore goes on until the gateway has decided every segment
    // it is handed.
    if (decision == StatusDecision::NoStatus) return;
    record_.Close();
    record_.ClearParameters();
    record_.CreateParameter("p_sendserial", DataType::String, 50, serial);
    record_.CreateParameter("p_spstatus", DataType::String, 10, StatusCode(decision));
    record_.CreateParameter("p_reporttime", DataType::String, 20, "");
    record_.CreateParameter("p_errorCode", DataType::String, 20, "");
    record_.CreateParameter("p_errormsg", DataType::String, 20, "");
    record_.CreateParameter("p_pipeno", DataType::String, 10, "44");
    record_.ExecProc();
  }

  const BaselinePlan& plan_;
  const std::atomic<bool>& sending_done_;
  db::Connection db_;
  db::StoredProc fetch_, record_;
  Account account_;
};

// The first error of any thread, printed once; the others end quietly.
class FirstError {
 public:
  // Runs a thread's body and keeps what it throws, because an exception leaving a std::thread
  // function would terminate the whole program.
  template <typename Body>
  void Guard(Body body) {
    try {
      body();
    } catch (const std::exception& e) {
      std::lock_guard<std::mutex> lock(mu_);
      if (message_.empty()) message_ = e.what();
    }
  }
  // Reads message_ without the lock, so it may be called only after all guarded threads are
  // joined.
  int Report() const {
    if (message_.empty()) return 0;
    std::fprintf(stderr, "baseline: %s\n", message_.c_str());
    return 1;
  }

 private:
  std::mutex mu_;
  std::string message_;  // guarded by mu_
};

}  // namespace

int RunBaselineLoop(const BaselinePlan& plan) {
  FirstError error;
  std::atomic<bool> sending_done{false};
  std::vector<std::thread> senders;
  for (int32_t t = 0; t < plan.Workers; ++t) {
    senders.emplace_back([&, t] {
      // Spreads threads over pipes round robin, numbering them within each pipe. With 5 workers
      // and 2 pipes, t = 0 to 4 give pipe/thread 1/1, 2/1, 1/2, 2/2 and 1/3. Pipes must not be 0,
      // as it is the divisor.
      error.Guard([&] { Sender(plan, t % plan.Pipes + 1, t / plan.Pipes + 1).Run(); });
    });
  }
  std::thread status([&] { error.Guard([&] { StatusCollector(plan, sending_done).Run(); }); });
  for (std::thread& s : senders) s.join();
  // Must come after the joins: set earlier, the flag could let the collector leave on an empty
  // fetch while a sender still had segments to archive.
  sending_done = true;
  status.join();
  return error.Report();
}

}  // namespace sptavrel::e2e
