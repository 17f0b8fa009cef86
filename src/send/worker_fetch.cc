// A send worker's fetch and what it does when the fetch fails: the session that answered is
// checked against the holder's own, a lost connection is opened again (db_reconnect.h), and a
// holder held by another session is waited for (its own earlier session is ended) until a grace
// has passed.
#include <stdexcept>
#include <string>

#include "src/common/db_params.h"
#include "src/common/db_retry.h"
#include "src/common/worker_session.h"
#include "src/send/fetch_params.h"
#include "src/send/send_thread.h"

namespace sptavrel {
namespace {

constexpr Millis kHolderRetry{1000};
// How long a holder held by another session is waited for before the worker gives up: the
// session of a host that died a moment ago (or lost its network) ends within the server's
// keepalive and user time-outs, some 30 s.
constexpr Millis kHolderGrace{45000};

}  // namespace

TSendThread::Batch TSendThread::Fetch() {
  FetchProc->Close();
  // After a reconnection the archive may be another server's (a failover): what the journal
  // settled lately is checked against it before any row is handed out again.
  ledger_->ReconcileIfReconnected();
  const FetchRequest request{PipeNo, ThreadNo, settings_.LocalIP, CarrierList,
                             PipeSettings->FetchMaxCnt.load()};
  BindParams(*FetchProc, UnsendSmsParams(request));
  FetchProc->Open();
  reconnector_->Answered();
  NoteDatabase(metrics_, true, env_);
  holder_busy_since_.reset();
  fetch_session_ = OwnSession{Connection->BackendPid(), Connection->BackendStartMicros()};
  if (FetchProc->IsEmpty()) return Batch::Empty;
  CheckFetchedSession();
  CheckFetchedColumns();
  const size_t asked = request.RowCount > 0 ? static_cast<size_t>(request.RowCount) : 0;
  return FetchProc->RowCount() >= asked ? Batch::Full : Batch::Short;
}

// The holder's lock lives in the session that took it. A pooler in transaction mode hands each
// call to whichever server session is free, so the lock would be in one session and the rows in
// the hands of another: the worker must not send them.
void TSendThread::CheckFetchedSession() {
  const std::string served_by = FetchProc->FieldAsString("l_backendpid");
  if (served_by == std::to_string(Connection->BackendPid())) return;
  throw std::runtime_error("the fetch was answered by server session " + served_by +
                           ", but this connection's session is " +
                           std::to_string(Connection->BackendPid()) +
                           ": a connection pooler in transaction mode cannot keep a holder's lock;"
                           " connect to the server directly or pool by session");
}

// The worker reads some of the columns only to pass them on, or not at all; a result without one
// of them is not the contract's all the same. Looked at once per batch: reading each row's date
// (mktime looks the time zone up every time) cost some 4% of the worker's time.
void TSendThread::CheckFetchedColumns() {
  for (const char* column : {"l_serialno", "c_mobile", "c_content", "c_priority", "d_createdate",
                             "c_addadvert", "l_archived", "l_backendpid"})
    if (!FetchProc->HasField(column))
      throw std::runtime_error(std::string("the fetch's result has no column \"") + column + "\"");
}

bool TSendThread::HandleFetchError(const std::exception& e) {
  if (Terminated()) return false;  // a stop cut the fetch short: nothing to reconnect for
  switch (ClassifyDbFailure(e)) {
    case DbFailure::Transient:
      // The loop looks at the stop request again before the next fetch.
      reconnector_->Recover(e, [this](const std::string& why) {
        Info("Tavrel通道%d短信发送线程%d同客服数据库的连接断开：%s", why);
      });
      return true;
    case DbFailure::HolderInUse:
      return WaitForHolder(e);
    default:
      Info("Tavrel通道%d短信发送线程%d获取待发短信出错,短信发送线程即将退出：%s", e.what());
      return false;
  }
}

// Another session holds this worker's holder: its own earlier session, which it ends, or one
// that is about to go (a host that died a moment ago), which it waits for; past the grace it is
// a second live host, and the worker ends rather than share its rows.
bool TSendThread::WaitForHolder(const std::exception& e) {
  if (EndOwnStaleSession()) return true;
  const SteadyPoint now = env_.SteadyNow();
  if (!holder_busy_since_) {
    holder_busy_since_ = now;
    Error("Tavrel通道%d短信发送线程%d waits for its holder to be free: %s", e.what());
  }
  if (now - *holder_busy_since_ >= kHolderGrace) {
    Info("Tavrel通道%d短信发送线程%d获取待发短信出错,短信发送线程即将退出：%s", e.what());
    return false;
  }
  return SleepUnless(env_, kHolderRetry, [this] { return Terminated(); });
}

bool TSendThread::EndOwnStaleSession() {
  if (!fetch_session_ || fetch_session_->Pid == Connection->BackendPid()) return false;
  const OwnSession stale = *fetch_session_;
  fetch_session_.reset();
  try {
    db::Query query(Connection.get());
    query.SetSQL("SELECT pkg_sms_send.endstalesession($1::integer, $2::bigint, $3) AS v");
    query.AddParameter(std::to_string(stale.Pid));
    query.AddParameter(std::to_string(stale.StartMicros));
    query.AddParameter(SendWorkerSessionName(settings_.LocalIP, PipeNo, ThreadNo));
    query.Open();
    const bool ended = query.FieldAsString("v") == "t";
    if (ended)
      Info("Tavrel通道%d短信发送线程%d ended its own earlier session %s",
           std::to_string(stale.Pid));
    return ended;
  } catch (const std::exception& e) {
    Error("Tavrel通道%d短信发送线程%d could not end its own earlier session: %s", e.what());
    return false;
  }
}

}  // namespace sptavrel
