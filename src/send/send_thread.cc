#include "src/send/send_thread.h"

#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

#include "platform/text/text.h"
#include "src/common/service_log.h"
#include "src/common/untpub.h"
#include "src/contracts/gateway.h"

namespace sptavrel {
namespace {

constexpr Millis kPauseStep{100};
constexpr Millis kAfterBatch{200};
constexpr Millis kAfterFetchReconnect{500};

std::string CarrierListOf(const TTavrelSetItem& pipe) {
  std::string list;
  if (pipe.SendMobile) list += "0,";
  if (pipe.SendUnicom) list += "1,";
  if (pipe.SendTelecom) list += "2,";
  return list;
}

// Pipes whose unreadable password has been reported, with the reason reported.
std::mutex ReportedLock;
std::set<std::pair<const TTavrelSetItem*, std::string>>
    ReportedPasswords;  // guarded by ReportedLock

}  // namespace

TSendThread::TSendThread(THostContext* host, int32_t pipe_no, int32_t thread_no, Env& env)
    : PipeNo(pipe_no),
      ThreadNo(thread_no),
      env_(env),
      host_(host),
      log_(host != nullptr ? host->Log : nullptr) {
  LocalIP = TStringMgr::GetLocalIP();
  PipeSettings = TavrelConfig != nullptr ? TavrelConfig->Sets.FindPipe(PipeNo) : nullptr;
  HasConfig = PipeSettings != nullptr;
  if (HasConfig) {
    hold_ = std::make_unique<PipeHold>(PipeSettings);
    CarrierList = CarrierListOf(*PipeSettings);
    const uint8_t use_long = PipeSettings->UseLong.load();
    LongMobile = TMobileMgr::HasCarrier(use_long, 0);
    LongUnicom = TMobileMgr::HasCarrier(use_long, 1);
    LongTelecom = TMobileMgr::HasCarrier(use_long, 2);
    Connection = std::make_unique<db::Connection>(HostConnectionString());
    Connection->SetKeepConnection(true);
    Connection->SetLoginPrompt(false);
    FetchProc = std::make_unique<db::StoredProc>(Connection.get(), "pkg_sms_send.getUnsendSms");
    ArchiveProc = std::make_unique<db::StoredProc>(Connection.get(), "pkg_sms_send.sendArchive");
    const std::string sign = text::Trim(TDBMgr::GetParameter(*Connection, "SmsSignLen", "0"));
    std::optional<int32_t> sign_length = text::ParseInt32(sign);
    if (!sign_length) throw std::runtime_error("'" + sign + "' is not a valid integer value");
    SignLength = *sign_length;
  }
  thread_ = std::thread(&TSendThread::Run, this);
}

TSendThread::~TSendThread() {
  // Normally the run is already over; this only keeps an early destruction from waiting forever.
  Terminate();
  if (thread_.joinable()) thread_.join();
  if (FetchProc) FetchProc->Close();
  if (ArchiveProc) ArchiveProc->Close();
  if (Connection) Connection->Close();
}

void TSendThread::Run() {
  Info("Tavrel短信通道%d短信发送线程%d开始运行");
  try {
    Account account;
    if (StartUp(account)) SendLoop(account);
  } catch (...) {
    // An error that no step handles ends the run; the exit line below is all that is logged.
  }
  Info("Tavrel短信通道%d发送线程%d退出");
  running_.store(false);
}

bool TSendThread::StartUp(Account& account) {
  if (!HasConfig) {
    Error("Tavrel短信通道%d发送线程%d未找到相应的配置信息，即将退出");
    return false;
  }
  if (CarrierList.empty()) {
    Error("Tavrel短信通道%d短信发送线程%d 请先选择要发送的手机号码类型再发送短信！");
    return false;
  }
  Connect();
  CheckGatewayNetwork();
  if (!Connected) return false;
  std::optional<Account> signed_in = SignIn();
  if (!signed_in) return false;
  account = *signed_in;
  return true;
}

void TSendThread::Connect() {
  Connected = true;
  Info("Tavrel短信通道%d短信发送线程%d开始连接客服数据库...");
  try {
    // The parameter lookup of construction left the connection open on the starter's thread.
    Connection->Close();
    Connection->Open();
    if (Connection->Connected()) {
      Info("Tavrel短信通道%d短信发送线程%d连接客服数据库成功！");
    } else {
      Error("Tavrel短信通道%d短信发送线程%d连接客服数据库失败！");
      Connected = false;
    }
  } catch (const std::exception& e) {
    Error("Tavrel短信通道%d短信发送线程%d开始连接客服数据库出错：%s", e.what());
    Connected = false;
  }
}

void TSendThread::CheckGatewayNetwork() {
  const std::string address = PipeSettings->DownWebAddresss.get();
  try {
    const char result = CheckNetwork(address, env_);
    if (result == '2')
      LogDetail(log_, Format("物理连接正常，但网络连接不上%s", address.c_str()), env_);
    if (result == '3') LogError(log_, "网络连接被断开！", env_);
  } catch (const std::exception& e) {
    Detail("Tavrel通道%d发送线程%d检测连接网络时出错：%s", e.what());
  }
}

std::optional<TSendThread::Account> TSendThread::SignIn() {
  ReportPasswordProblem();
  try {
    const std::string reply =
        GatewayGetInfo(PipeSettings->DownWebAddresss.get(), PipeSettings->UserName.get(),
                       TEncrypt::MD5Digest(PipeSettings->Password.get()));
    std::optional<AccountInfo> info = ParseAccountInfo(reply);
    if (!info) throw GatewayError(reply);  // a reply without ';' is the gateway's error text
    return Account{info->AccountNo, info->AccountRef};
  } catch (const std::exception& e) {
    const std::string line = Format("获取用户信息出错: %s.", e.what());
    LogError(log_, line, env_);
    LogDetail(log_, line, env_);
    return std::nullopt;
  }
}

void TSendThread::ReportPasswordProblem() {
  const std::string problem = PipeSettings->PasswordProblem.get();
  if (problem.empty()) return;
  {
    // Every worker of the pipe finds the same problem; the operator needs to read it once.
    std::lock_guard<std::mutex> lock(ReportedLock);
    if (!ReportedPasswords.insert({PipeSettings, problem}).second) return;
  }
  Error("Tavrel短信通道%d短信发送线程%d保存的密码无法解开，请在设置中重新输入密码：%s", problem);
}

void TSendThread::SendLoop(const Account& account) {
  bool last_empty = false;
  TimePoint last_fetch_end = env_.Now();
  while (!Terminated()) {
    if (last_empty && !WaitOutEmptyFetch(last_fetch_end)) return;
    try {
      last_empty = Fetch();
      last_fetch_end = env_.Now();
    } catch (const std::exception& e) {
      if (!HandleFetchError(e.what())) return;
      continue;
    }
    for (; !last_empty && !FetchProc->Eof(); FetchProc->Next()) {
      if (Terminated()) return;  // between messages only: a message once begun is sent whole
      ProcessRow(account);
    }
    env_.SleepFor(kAfterBatch);
  }
}

bool TSendThread::WaitOutEmptyFetch(TimePoint last_fetch_end) {
  for (;;) {
    // Whole seconds, the fraction dropped: with a pause of N the next fetch comes after N + 1.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(env_.Now() - last_fetch_end).count();
    if (elapsed > PipeSettings->FetchPauseSecond.load()) return true;
    if (Terminated()) return false;
    env_.SleepFor(kPauseStep);
  }
}

bool TSendThread::Fetch() {
  FetchProc->Close();
  const FetchRequest request{PipeNo, ThreadNo, LocalIP, CarrierList,
                             PipeSettings->FetchMaxCnt.load()};
  BindParams(*FetchProc, UnsendSmsParams(request));
  FetchProc->Open();
  return FetchProc->IsEmpty();
}

bool TSendThread::HandleFetchError(const std::string& message) {
  if (!TDBErrorType::IsConnectionLost(message)) {
    Info("Tavrel通道%d短信发送线程%d获取待发短信出错,短信发送线程即将退出：%s", message);
    return false;
  }
  Info("Tavrel通道%d短信发送线程%d同客服数据库的连接断开：%s", message);
  try {
    ReplaceConnectionString();
    Info("Tavrel通道%d短信发送线程%d开始重新连接客服数据库...");
    Connection->Open();
    if (Connection->Connected())
      Info("Tavrel通道%d短信发送线程%d重新连接客服数据库成功");
    else
      Info("Tavrel通道%d短信发送线程%d重新连接客服数据库失败");
  } catch (const std::exception& e) {
    Error("Tavrel通道%d短信发送线程%d重新连接数据出错：%s", e.what());
  }
  env_.SleepFor(kAfterFetchReconnect);
  return true;
}

void TSendThread::ReplaceConnectionString() {
  Connection->Close();
  // Taken anew: the host may have moved its connection to another server meanwhile.
  Connection->SetConnectionString("");
  Connection->SetConnectionString(HostConnectionString());
}

std::string TSendThread::HostConnectionString() const {
  if (host_ == nullptr || host_->DataModule == nullptr || host_->DataModule->conn == nullptr)
    throw std::runtime_error("the host context has no database connection");
  return host_->DataModule->conn->ConnectionString();
}

const TContentSettings& TSendThread::Settings() const {
  if (host_ == nullptr || host_->ContentSettings == nullptr)
    throw std::runtime_error("the host context has no content settings");
  return *host_->ContentSettings;
}

std::string TSendThread::Line(const char* format, const std::string& text) const {
  return Format(format, PipeNo, ThreadNo, text.c_str());
}

void TSendThread::Info(const char* format, const std::string& text) {
  LogInfo(log_, Line(format, text), env_);
}

void TSendThread::Error(const char* format, const std::string& text) {
  LogError(log_, Line(format, text), env_);
}

void TSendThread::Detail(const char* format, const std::string& text) {
  LogDetail(log_, Line(format, text), env_);
}

}  // namespace sptavrel
