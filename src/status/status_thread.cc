#include "src/status/status_thread.h"

#include <cstdio>
#include <exception>
#include <random>
#include <stdexcept>
#include <utility>

#include "platform/text/url_mask.h"
#include "src/common/current_error.h"
#include "src/common/service_log.h"
#include "src/common/untpub.h"
#include "src/common/worker_session.h"
#include "src/contracts/pipe_gateway.h"
#include "src/status/uplink_package.h"

namespace sptavrel {
namespace {

// The first pipe with UseStatusThread, held, so the dialog cannot free it under the worker.
std::unique_ptr<PipeHold> FirstStatusPipe() {
  if (TavrelConfig == nullptr) return nullptr;
  for (std::unique_ptr<PipeHold>& hold : TavrelConfig->Sets.HoldAll())
    if (hold->Item()->UseStatusThread.load()) return std::move(hold);
  return nullptr;
}

// A holder for one run: the operator sees whose lease a segment is under, and two runs (two
// hosts behind one address, or a restart) never share one.
std::string RunHolder(const std::string& address) {
  std::random_device random;
  char part[20];
  std::snprintf(part, sizeof part, " %08x%04x", random(), random() & 0xffffu);
  std::string holder = (address.empty() ? std::string("status") : address) + part;
  return holder.size() > 64 ? holder.substr(holder.size() - 64) : holder;
}

}  // namespace

TStatusThread::TStatusThread(THostContext* host, std::atomic<bool>& starting, Env& env,
                             GatewayTimeouts timeouts)
    : host_(host),
      starting_(starting),
      env_(env),
      refused_(env),
      replies_(host == nullptr ? nullptr : host->Log, env) {
  if (host_ == nullptr) throw std::invalid_argument("no host context");
  uplink_package_ = UplinkPackage(host_->UplinkSelector);
  hold_ = FirstStatusPipe();
  pipe_settings_ = hold_ ? hold_->Item() : nullptr;
  if (pipe_settings_ != nullptr) {
    has_config_ = true;
    pipe_no_ = pipe_settings_->PipeNo.load();
    metrics_ = HostPipeMetrics(host_, pipe_no_);
    if (metrics_ != nullptr) metrics_->StatusWanted.store(1);
    presence_ = std::make_unique<WorkerPresence>(metrics_, WorkerPresence::Kind::Status);
    BuildDatabaseObjects(timeouts);
  }
  thread_ = std::thread([this] { Execute(); });
}

void TStatusThread::BuildDatabaseObjects(GatewayTimeouts timeouts) {
  const std::string address = TStringMgr::GetLocalIP();
  holder_ = RunHolder(address);
  // Only the connection string is taken: the host's connection stays the host's.
  connection_ = std::make_unique<db::Connection>(HostConnectionString(host_));
  connection_->SetKeepConnection(true);
  connection_->SetLoginPrompt(false);
  connection_->SetInterrupt(&terminated_);
  db::SessionSettings session = WorkerSessionSettings(StatusWorkerSessionName(address), {}, 0,
                                                      /*durable_commits=*/false);
  session.push_back({"sptavrel.status_holder", holder_});
  connection_->SetSessionSettings(std::move(session));
  status_proc_ =
      std::make_unique<db::StoredProc>(connection_.get(), "pkg_sms_send.GetUnsignStatusSMS");
  fail_proc_ = std::make_unique<db::StoredProc>(
      connection_.get(), Format("%s.doFail_tavrel", uplink_package_.c_str()));
  due_proc_ = std::make_unique<db::StoredProc>(connection_.get(), "pkg_sms_send.nextStatusPoll");
  polls_ = std::make_unique<PagePolls>(connection_.get());
  reconnector_ = std::make_unique<DbReconnector>(
      DbReconnector::Context{connection_.get(), [this] { return HostConnectionString(host_); },
                             host_->Log,
                             Format("Tavrel通道%d状态线程重新连接客服数据库成功", pipe_no_),
                             &terminated_, metrics_ ? &metrics_->Reconnections : nullptr,
                             [this](bool away) { NoteDatabase(metrics_, !away, env_); }},
      env_);
  gateway_ = PipeGateway(*pipe_settings_, timeouts);
  writes_ = std::make_unique<StatusWrites>(
      connection_.get(), uplink_package_,
      // A transient failure is told and the session made anew; any other is met again, and
      // told, by the write of the row it belongs to.
      [this](const std::exception& e) {
        if (!terminated_.load() && ClassifyDbFailure(e) == DbFailure::Transient) WriteFailed(e);
      },
      [this](const std::string& serial, const char* status) {
        if (!WriteStatus(serial, status)) polls_->HandBack(serial);
      });
}

TStatusThread::~TStatusThread() {
  Terminate();
  if (thread_.joinable()) thread_.join();
  if (!has_config_) return;
  try {
    for (db::StoredProc* proc : {status_proc_.get(), fail_proc_.get(), due_proc_.get()}) {
      proc->Close();
      proc->SetConnection(nullptr);
    }
    status_proc_.reset();
    fail_proc_.reset();
    due_proc_.reset();
    polls_.reset();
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
  // A run that is over keeps no session on the server: the host counts live sessions as
  // running workers.
  if (connection_) connection_->Close();
  if (presence_) presence_->Ended();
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
  NoteDatabase(metrics_, connected_, env_);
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

void TStatusThread::Info(const std::string& line) {
  if (presence_) presence_->Note(line);
  LogInfo(host_->Log, line, env_);
}

void TStatusThread::Error(const std::string& line) {
  if (presence_) presence_->Note(line);
  LogError(host_->Log, line, env_);
}

void TStatusThread::Detail(const std::string& line) { LogDetail(host_->Log, line, env_); }

}  // namespace sptavrel
