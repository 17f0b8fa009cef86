#include "src/status/status_thread.h"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>

#include "platform/text/text.h"
#include "platform/text/url_mask.h"
#include "src/common/current_error.h"
#include "src/common/db_retry.h"
#include "src/common/service_log.h"
#include "src/common/untpub.h"
#include "src/common/worker_session.h"
#include "src/contracts/host_database.h"
#include "src/contracts/pipe_gateway.h"
#include "src/status/uplink_package.h"

namespace sptavrel {
namespace {

constexpr Millis kPauseStep{100};
constexpr Millis kBeforeEnd{200};

// The first pipe with UseStatusThread, held, so the dialog cannot free it under the worker.
std::unique_ptr<PipeHold> FirstStatusPipe() {
  if (TavrelConfig == nullptr) return nullptr;
  for (std::unique_ptr<PipeHold>& hold : TavrelConfig->Sets.HoldAll())
    if (hold->Item()->UseStatusThread.load()) return std::move(hold);
  return nullptr;
}

}  // namespace

TStatusThread::TStatusThread(THostContext* host, std::atomic<bool>& starting, Env& env,
                             GatewayTimeouts timeouts)
    : host_(host), starting_(starting), env_(env), refused_(env) {
  if (host_ == nullptr) throw std::invalid_argument("no host context");
  uplink_package_ = UplinkPackage(host_->UplinkSelector);
  hold_ = FirstStatusPipe();
  pipe_settings_ = hold_ ? hold_->Item() : nullptr;
  if (pipe_settings_ != nullptr) {
    has_config_ = true;
    pipe_no_ = pipe_settings_->PipeNo.load();
    // Only the connection string is taken: the host's connection stays the host's.
    connection_ = std::make_unique<db::Connection>(HostConnectionString(host_));
    connection_->SetKeepConnection(true);
    connection_->SetLoginPrompt(false);
    connection_->SetInterrupt(&terminated_);
    connection_->SetSessionSettings(WorkerSessionSettings(
        StatusWorkerSessionName(TStringMgr::GetLocalIP()), {}, 0, /*durable_commits=*/false));
    status_proc_ =
        std::make_unique<db::StoredProc>(connection_.get(), "pkg_sms_send.GetUnsignStatusSMS");
    fail_proc_ = std::make_unique<db::StoredProc>(
        connection_.get(), Format("%s.doFail_tavrel", uplink_package_.c_str()));
    postponed_ = std::make_unique<PostponedPolls>(connection_.get());
    reconnector_ = std::make_unique<DbReconnector>(
        DbReconnector::Context{connection_.get(), [this] { return HostConnectionString(host_); },
                               host_->Log,
                               Format("Tavrel通道%d状态线程重新连接客服数据库成功", pipe_no_),
                               &terminated_, nullptr, nullptr},
        env_);
    gateway_ = PipeGateway(*pipe_settings_, timeouts);
    writes_ = std::make_unique<StatusWrites>(
        connection_.get(), fail_proc_->ProcName(),
        // A transient failure is told and the session made anew; any other is met again, and
        // told, by the write of the row it belongs to.
        [this](const std::exception& e) {
          if (!terminated_.load() && ClassifyDbFailure(e) == DbFailure::Transient) WriteFailed(e);
        },
        [this](const std::string& serial, const char* status) { WriteStatus(serial, status); });
  }
  thread_ = std::thread([this] { Execute(); });
}

TStatusThread::~TStatusThread() {
  Terminate();
  if (thread_.joinable()) thread_.join();
  if (!has_config_) return;
  try {
    for (db::StoredProc* proc : {status_proc_.get(), fail_proc_.get()}) {
      proc->Close();
      proc->SetConnection(nullptr);
    }
    status_proc_.reset();
    fail_proc_.reset();
    postponed_.reset();
    writes_.reset();
    connection_->Close();
  } catch (...) {
    // Releasing must not fail the host's Free; what is left goes with the members.
  }
}

void TStatusThread::Execute() {
  try {
    Run();
  } catch (...) {
    // A fault no step handles (a missing column, say) ends the run; the exit line still follows.
  }
  try {
    Info(Format("Tavrel通道%d状态线程退出", pipe_no_));
  } catch (...) {
  }
  running_.store(false);
  starting_.store(false);
}

void TStatusThread::Run() {
  Info(Format("Tavrel通道%d状态线程开始运行", pipe_no_));
  if (!has_config_) {
    Error(Format("Tavrel通道%d状态线程未找到相应的配置信息，即将退出", pipe_no_));
    return;
  }
  Connect();
  CheckNetworkOnce();
  if (!connected_) return;
  std::optional<Account> account = FetchAccount();
  if (!account) return;
  Loop(*account);
}

void TStatusThread::Connect() {
  connected_ = true;
  Info(Format("Tavrel通道%d状态线程开始连接客服数据库...", pipe_no_));
  try {
    connection_->Close();
    connection_->Open();
    if (connection_->Connected()) {
      Info(Format("Tavrel通道%d状态线程连接客服数据库成功！", pipe_no_));
    } else {
      Error(Format("Tavrel通道%d状态线程连接客服数据库失败！", pipe_no_));
      connected_ = false;
    }
  } catch (...) {
    Error(Format("Tavrel通道%d状态线程开始连接客服数据库出错：%s", pipe_no_,
                 CurrentErrorMessage().c_str()));
    connected_ = false;
  }
}

void TStatusThread::CheckNetworkOnce() {
  try {
    std::string address = pipe_settings_->DownWebAddresss.get();
    char r = CheckNetwork(address, env_);
    if (r == '2') {
      Detail(Format("物理连接正常，但网络连接不上%s", text::MaskUrlCredentials(address).c_str()));
    } else if (r == '3') {
      Error("网络连接被断开！");
    }
  } catch (...) {
    Detail(Format("Tavrel通道%d状态线程检测连接网络时出错：%s", pipe_no_,
                  CurrentErrorMessage().c_str()));
  }
}

std::optional<Account> TStatusThread::FetchAccount() {
  try {
    return gateway_->SignIn();
  } catch (...) {
    std::string line = Format("获取用户信息出错: %s.", CurrentErrorMessage().c_str());
    Error(line);
    Detail(line);
    return std::nullopt;
  }
}

void TStatusThread::Loop(const Account& account) {
  FetchState state;
  while (!terminated_.load()) {
    if (state.last_empty && !PauseAfterEmptyFetch(state)) return;
    try {
      Fetch(state);
    } catch (const std::exception& e) {
      if (HandleFetchError(e)) continue;
      return;
    }
    if (state.last_empty) continue;
    for (; !status_proc_->Eof() && !terminated_.load(); status_proc_->Next()) {
      if (!QueryRow(account)) postponed_->Add(status_proc_->FieldAsString("l_sendserial"));
      if (writes_->Full()) FlushStatuses();
    }
    FlushStatuses();
    if (!PostponeUnanswered()) return;
    if (terminated_.load()) return;
  }
  env_.SleepFor(kBeforeEnd);
}

bool TStatusThread::PauseAfterEmptyFetch(const FetchState& state) {
  for (;;) {
    // Whole seconds only: with a pause of 0 minutes the next fetch waits for one full second.
    auto waited =
        std::chrono::duration_cast<std::chrono::seconds>(env_.SteadyNow() - state.last_fetch_end);
    if (waited.count() > int64_t{pipe_settings_->StatusPauseMinute.load()} * 60) return true;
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
  state.last_empty = status_proc_->IsEmpty();
  state.last_fetch_end = env_.SteadyNow();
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

// A failure here is met as a failed fetch would be (the rows are then simply asked about again
// at the next pass): false when it ends the run.
bool TStatusThread::PostponeUnanswered() {
  try {
    postponed_->Flush();
    return true;
  } catch (const std::exception& e) {
    return HandleFetchError(e);
  }
}

bool TStatusThread::QueryRow(const Account& account) {
  // A missing column is a fault of the database, not of this row: it ends the run.
  std::string serial = status_proc_->FieldAsString("l_sendserial");
  std::string reference = status_proc_->FieldAsString("c_spseq1");
  try {
    const StatusReply status = gateway_->Status(account, reference);
    if (status.Decision != StatusDecision::NoStatus)
      writes_->Add(serial, StatusCode(status.Decision));
    if (host_->Metrics != nullptr && status.Decision != StatusDecision::NoStatus)
      (status.Decision == StatusDecision::Delivered ? host_->Metrics->Delivered
                                                    : host_->Metrics->Undelivered)
          .fetch_add(1);
    Detail(Format("Tavrel通道%d状态线程获取短信发送状态成功，webservice返回的消息是：%s", pipe_no_,
                  status.Reply.c_str()));
    return status.Decision != StatusDecision::NoStatus;
  } catch (...) {
    Detail(Format("Tavrel通道%d状态线程获取短信发送状态失败，webservice返回的消息是：%s", pipe_no_,
                  ""));
    return false;
  }
}

// The gateway told the outcome once; it is written until it reaches the database (or a stop
// ends the attempts), reconnecting after a transient failure. Another failure leaves the row
// waiting for a later pass.
void TStatusThread::WriteStatus(const std::string& serial, const char* status) {
  for (;;) {
    try {
      ExecStatus(serial, status);
      reconnector_->Answered();
      return;
    } catch (const std::exception& e) {
      // A write cut off by the stop is no failure of the database; the row waits for the next run.
      if (terminated_.load()) return;
      if (!WriteFailed(e)) return;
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
  try {
    if (writes_->Flush()) reconnector_->Answered();
  } catch (...) {
    // WriteStatus raises nothing; a fault of the batch itself leaves the rows for the next pass.
  }
}

void TStatusThread::Info(const std::string& line) { LogInfo(host_->Log, line, env_); }
void TStatusThread::Error(const std::string& line) { LogError(host_->Log, line, env_); }
void TStatusThread::Detail(const std::string& line) { LogDetail(host_->Log, line, env_); }

}  // namespace sptavrel
