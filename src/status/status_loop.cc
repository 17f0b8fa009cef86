// The status worker's loop: fetch a page, ask the gateway about each segment, write what it told,
// settle what is left, and pause after a fetch that handed nothing.
#include <algorithm>
#include <chrono>
#include <exception>
#include <string>

#include "platform/text/text.h"
#include "src/common/db_retry.h"
#include "src/common/service_log.h"
#include "src/contracts/host_database.h"
#include "src/status/status_thread.h"
#include "src/status/status_wakeup.h"

namespace sptavrel {
namespace {

constexpr Millis kPauseStep{100};
constexpr Millis kBeforeEnd{200};
// While the gateway cannot be asked: 1 s, doubling, at most 30 s between looks.
constexpr Millis kFirstAwayWait{1000};
constexpr Millis kLongestAwayWait{30000};
// The lines of the statuses told wait for the batch's write at most this long, and the one call
// under way then.
constexpr Millis kRepliesSpan{100};
// A query that got no status: written to the file only, with what the call met when it is known.
constexpr char kQueryFailed[] = "Tavrel通道%d状态线程获取短信发送状态失败，webservice返回的消息是：%s";

}  // namespace

void TStatusThread::Loop(const Account& account) {
  FetchState state;
  while (!terminated_.load()) {
    if (state.last_empty && !PauseAfterEmptyFetch(state)) return;
    // Read before the fetch: a segment archived once the fetch has begun wakes the next pause.
    const uint64_t wakeups = StatusWakeups();
    try {
      Fetch(state);
      if (state.last_empty) LearnWhenDue(state, wakeups);
    } catch (const std::exception& e) {
      if (HandleFetchError(e)) continue;
      return;
    }
    if (state.last_empty) continue;
    AskPage(account);
    FlushStatuses();
    if (!SettlePage()) return;
    if (terminated_.load()) return;
    if (!away_cause_.empty() && !WaitForGateway()) return;
  }
  env_.SleepFor(kBeforeEnd);
}

bool TStatusThread::PauseAfterEmptyFetch(const FetchState& state) {
  for (;;) {
    if (state.pause.Over(env_.SteadyNow(), pipe_settings_->StatusPauseMinute.load(),
                         StatusWakeups()))
      return true;
    if (terminated_.load()) return false;
    env_.SleepFor(kPauseStep);
  }
}

void TStatusThread::Fetch(FetchState& state) {
  status_proc_->Close();
  status_proc_->ClearParameters();
  status_proc_->CreateParameter("p_pipe", db::DataType::String, 10, kChannelPipe);
  status_proc_->CreateParameter("p_rptcode", db::DataType::String, 20, kWaitingReportCode);
  status_proc_->CreateParameter("p_inday", db::DataType::Integer, 10,
                                std::to_string(pipe_settings_->InDay.load()));
  status_proc_->Open();
  reconnector_->Answered();
  NoteDatabase(metrics_, true, env_);
  state.last_empty = status_proc_->IsEmpty();
  state.last_fetch_end = env_.SteadyNow();
}

void TStatusThread::LearnWhenDue(FetchState& state, uint64_t wakeups) {
  due_proc_->Close();
  due_proc_->ClearParameters();
  due_proc_->CreateParameter("p_pipe", db::DataType::String, 10, kChannelPipe);
  due_proc_->CreateParameter("p_rptcode", db::DataType::String, 20, kWaitingReportCode);
  due_proc_->Open();
  std::optional<Millis> due_in;  // none: nothing waits
  if (!due_proc_->Eof()) {
    if (std::optional<int64_t> ms = text::ParseInt64(due_proc_->FieldAsString("n_millis")))
      due_in = Millis(*ms);
  }
  due_proc_->Close();
  state.pause.Begin(state.last_fetch_end, due_in, env_.SteadyNow(), wakeups);
}

bool TStatusThread::HandleFetchError(const std::exception& error) {
  if (terminated_.load()) return false;  // a stop cut the fetch short
  const std::string message = error.what();
  if (ClassifyDbFailure(error) != DbFailure::Transient) {
    Info(Format("Tavrel通道%d状态线程获取已发短信出错,状态线程即将退出：%s", pipe_no_,
                message.c_str()));
    env_.SleepFor(kBeforeEnd);
    return false;
  }
  reconnector_->Recover(error, [this](const std::string& why) {
    Info(Format("Tavrel通道%d状态线程同客服数据库的连接断开：%s", pipe_no_, why.c_str()));
  });
  if (!terminated_.load()) return true;
  env_.SleepFor(kBeforeEnd);
  return false;
}

void TStatusThread::AskPage(const Account& account) {
  for (; !status_proc_->Eof(); status_proc_->Next()) {
    if (terminated_.load() || !away_cause_.empty()) {
      // Another worker, or this one's next run, asks about them without waiting for the lease;
      // with the gateway away, each is asked again once it answers, not put off by a poll.
      polls_->HandBack(status_proc_->FieldAsString("l_sendserial"));
      continue;
    }
    // A segment the gateway has no status for yet, or could not be asked about, is put off by
    // the fetch already.
    QueryRow(account);
    if (writes_->Full()) FlushStatuses();
  }
}

// The page is handed back whole while no gateway answers: putting each of its segments off by its
// next step would leave them waiting minutes after the gateway is back. One line when it goes.
bool TStatusThread::WaitForGateway() {
  const bool first = away_wait_ == Millis(0);
  away_wait_ = first ? kFirstAwayWait : std::min(away_wait_ * 2, kLongestAwayWait);
  if (first)
    Info(Format("Tavrel通道%d状态线程 cannot ask the gateway about statuses (%s); it asks again "
                "once the gateway answers",
                pipe_no_, away_cause_.c_str()));
  away_cause_.clear();
  const SteadyPoint until = env_.SteadyNow() + away_wait_;
  while (env_.SteadyNow() < until) {
    if (terminated_.load()) return false;
    env_.SleepFor(kPauseStep);
  }
  return true;
}

// A failure here is met as a failed fetch would be, and the page is settled again once the
// worker has reconnected, so that what it hands back does not wait out the lease: false when it
// ends the run.
bool TStatusThread::SettlePage() {
  for (;;) {
    try {
      polls_->Flush();
      return true;
    } catch (const std::exception& e) {
      if (!HandleFetchError(e)) return false;
    }
  }
}

bool TStatusThread::QueryRow(const Account& account) {
  // A missing column is a fault of the database, not of this row: it ends the run.
  std::string serial = status_proc_->FieldAsString("l_sendserial");
  std::string reference = status_proc_->FieldAsString("c_spseq1");
  replies_.WriteIfKeptFor(kRepliesSpan);
  try {
    const StatusReply status = gateway_->Status(account, reference);
    if (status.Away) {
      polls_->HandBack(serial);
      away_cause_ = status.Cause;
      replies_.Detail(Format(kQueryFailed, pipe_no_, status.Cause.c_str()));
      return false;
    }
    away_wait_ = Millis(0);
    if (status.Decision != StatusDecision::NoStatus)
      writes_->Add(serial, StatusCode(status.Decision));
    if (host_->Metrics != nullptr && status.Decision != StatusDecision::NoStatus)
      (status.Decision == StatusDecision::Delivered ? host_->Metrics->Delivered
                                                    : host_->Metrics->Undelivered)
          .fetch_add(1);
    replies_.Detail(Format("Tavrel通道%d状态线程获取短信发送状态成功，webservice返回的消息是：%s",
                           pipe_no_, status.Reply.c_str()));
    return status.Decision != StatusDecision::NoStatus;
  } catch (...) {
    replies_.Detail(Format(kQueryFailed, pipe_no_, ""));
    return false;
  }
}

// The gateway told the outcome once; it is written until it reaches the database (or a stop
// ends the attempts), reconnecting after a transient failure. Another failure hands the row back
// for a later pass.
bool TStatusThread::WriteStatus(const std::string& serial, const char* status) {
  for (;;) {
    try {
      ExecStatus(serial, status);
      reconnector_->Answered();
      return true;
    } catch (const std::exception& e) {
      // A write cut off by the stop is no failure of the database; the row waits for the next run.
      if (terminated_.load()) return false;
      if (!WriteFailed(e)) return false;
    }
  }
}

bool TStatusThread::WriteFailed(const std::exception& e) {
  const auto tell = [this](const std::string& why) {
    Error(Format("Tavrel通道%d状态线程更新短信已发表的c_spstatus出错：%s", pipe_no_, why.c_str()));
  };
  if (ClassifyDbFailure(e) != DbFailure::Transient) {
    // The row comes back with every pass: its failure is told once per 30 s, not per pass.
    if (refused_.ShouldLog(FailureKind(e))) tell(e.what());
    return false;
  }
  return reconnector_->Recover(e, tell);
}

void TStatusThread::ExecStatus(const std::string& serial, const char* status) {
  fail_proc_->Close();
  BindStatusParams(*fail_proc_, serial, status);
  fail_proc_->ExecProc();
}

void TStatusThread::FlushStatuses() {
  replies_.Write();
  try {
    if (writes_->Flush()) reconnector_->Answered();
  } catch (...) {
    // WriteStatus raises nothing; a fault of the batch itself leaves the rows for the next pass.
  }
}

}  // namespace sptavrel
