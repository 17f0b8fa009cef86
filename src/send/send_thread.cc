#include "src/send/send_thread.h"

#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

#include "platform/text/text.h"
#include "src/common/db_retry.h"
#include "src/common/service_log.h"
#include "src/common/untpub.h"
#include "src/common/worker_session.h"
#include "src/contracts/gateway.h"
#include "src/send/journal_replay.h"
#include "src/send/send_archive_params.h"

namespace sptavrel {
namespace {

constexpr Millis kPauseStep{100};
constexpr Millis kAfterBatch{200};

std::string CarrierListOf(const TTavrelSetItem& pipe) {
  std::string list;
  if (pipe.SendMobile) list += "0,";
  if (pipe.SendUnicom) list += "1,";
  if (pipe.SendTelecom) list += "2,";
  return list;
}

int32_t WholeNumber(const std::string& value) {
  const std::string trimmed = text::Trim(value);
  std::optional<int32_t> number = text::ParseInt32(trimmed);
  if (!number) throw std::runtime_error("'" + trimmed + "' is not a valid integer value");
  return *number;
}

// Pipes whose unreadable password has been reported, with the reason reported.
std::mutex ReportedLock;
std::set<std::pair<const TTavrelSetItem*, std::string>>
    ReportedPasswords;  // guarded by ReportedLock

}  // namespace

TSendThread::TSendThread(THostContext* host, int32_t pipe_no, int32_t thread_no, Env& env,
                         std::shared_ptr<SendState> state)
    : PipeNo(pipe_no),
      ThreadNo(thread_no),
      env_(env),
      host_(host),
      log_(host != nullptr ? host->Log : nullptr),
      state_(std::move(state)) {
  LocalIP = TStringMgr::GetLocalIP();
  if (TavrelConfig != nullptr) hold_ = TavrelConfig->Sets.HoldPipe(PipeNo);
  PipeSettings = hold_ ? hold_->Item() : nullptr;
  HasConfig = PipeSettings != nullptr;
  if (HasConfig) {
    if (!state_) state_ = SendState::Open();
    if (host_ != nullptr && host_->Metrics != nullptr) metrics_ = &host_->Metrics->ForPipe(PipeNo);
    presence_ = std::make_unique<WorkerPresence>(metrics_, WorkerPresence::Kind::Send);
    CarrierList = CarrierListOf(*PipeSettings);
    const uint8_t use_long = PipeSettings->UseLong.load();
    LongMobile = TMobileMgr::HasCarrier(use_long, 0);
    LongUnicom = TMobileMgr::HasCarrier(use_long, 1);
    LongTelecom = TMobileMgr::HasCarrier(use_long, 2);
    Connection = std::make_unique<db::Connection>(HostConnectionString(host_));
    Connection->SetKeepConnection(true);
    Connection->SetLoginPrompt(false);
    Connection->SetInterrupt(&terminate_);
    const std::string name = SendWorkerSessionName(LocalIP, PipeNo, ThreadNo);
    Connection->SetSessionSettings(WorkerSessionSettings(name, state_->Instance));
    FetchProc = std::make_unique<db::StoredProc>(Connection.get(), "pkg_sms_send.getUnsendSms");
    SignLength = WholeNumber(TDBMgr::GetParameter(*Connection, "SmsSignLen", "0"));
    lease_seconds_ = WorkerLeaseSeconds(ConfiguredLeaseSeconds(*Connection), GatewayCallBound());
    // The lease travels with the session; Connect opens it anew with it.
    Connection->SetSessionSettings(WorkerSessionSettings(name, state_->Instance, lease_seconds_));
    const Millis window = ArchiveWindowSpan(host_);
    fence_ = std::make_unique<LeaseFence>(std::chrono::seconds(lease_seconds_), GatewayCallBound(),
                                          window);
    archiver_ = std::make_unique<SegmentArchiver>(
        SegmentArchiver::Context{Connection.get(), [this] { return HostConnectionString(host_); },
                                 PipeNo, ThreadNo, log_, &terminate_, metrics_, window},
        env_);
    account_hold_ = std::make_unique<AccountHold>(
        AccountHold::Context{PipeNo, ThreadNo, log_, metrics_, &state_->LowBalance,
                             host_ != nullptr ? host_->LowBalance : 0,
                             [this](const AccountState& s) { RecordAccount(s); }},
        env_);
  }
  thread_ = std::thread(&TSendThread::Run, this);
}

TSendThread::~TSendThread() {
  // Normally the run is already over; this only keeps an early destruction from waiting forever.
  Terminate();
  if (thread_.joinable()) thread_.join();
  if (state_) state_->Pending.Release(this);
  archiver_.reset();
  if (FetchProc) FetchProc->Close();
  if (Connection) Connection->Close();
}

void TSendThread::Run() {
  Info("Tavrel短信通道%d短信发送线程%d开始运行");
  try {
    Account account;
    if (StartUp(account)) SendLoop(account);
    FinishArchive();
  } catch (...) {
    // An error that no step handles ends the run; the exit line below is all that is logged.
  }
  try {
    if (journal_) journal_->EmptyIfDone();
  } catch (const std::exception& e) {
    Error("Tavrel短信通道%d短信发送线程%d cannot empty its journal: %s", e.what());
  }
  if (Connection) Connection->Close();  // an ended worker keeps no session (nor holder lock)
  if (presence_) presence_->Ended();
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
  if (!OpenJournal()) return false;
  Connect();
  CheckGatewayNetwork();
  if (!Connected) return false;
  std::optional<Account> signed_in = SignIn();
  if (!signed_in) return false;
  account = *signed_in;
  return SettleOwnJournal(account);
}

// Without its journal a worker could not tell after a crash what it had sent: it sends nothing.
// A journal that another process holds means a second host on the same state folder.
bool TSendThread::OpenJournal() {
  try {
    journal_ = std::make_unique<SubmissionJournal>(JournalPath(state_->StateDir, PipeNo, ThreadNo));
  } catch (const std::exception& e) {
    Error("Tavrel短信通道%d短信发送线程%d cannot use its journal, so it sends nothing: %s",
          e.what());
    return false;
  }
  if (journal_->DroppedBytes() > 0)
    Error("Tavrel短信通道%d短信发送线程%d journal %s: a torn tail was dropped",
          journal_->Path() + " (" + std::to_string(journal_->DroppedBytes()) + " bytes)");
  for (const PendingSubmission& p : journal_->Pending())
    state_->Pending.Add(p.Begin.Key.Serial, this);
  return true;
}

bool TSendThread::SettleOwnJournal(const Account& account) {
  if (!journal_->HasPending()) return true;
  ReplayContext context;
  context.Archiver = archiver_.get();
  context.WorkerNo = ThreadNo;
  context.Log = log_;
  context.ResendInDoubt = host_ != nullptr && host_->InDoubtResend;
  context.Resend = [&](const SubmissionBegin& begin) { return Resend(account, begin); };
  const bool settled = sptavrel::SettleJournal(*journal_, context, env_);
  state_->Pending.Release(this);
  for (const PendingSubmission& p : journal_->Pending())
    state_->Pending.Add(p.Begin.Key.Serial, this);
  return settled;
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
    account_hold_->SignedIn(info->Balance);
    return Account{info->AccountNo, info->AccountRef};
  } catch (const std::exception& e) {
    const std::string line = Format("获取用户信息出错: %s.", e.what());
    if (presence_) presence_->Note(line);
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
  SteadyPoint last_fetch_end = env_.SteadyNow();
  while (!Terminated()) {
    if (last_empty && !WaitOutEmptyFetch(last_fetch_end)) return;
    CheckBalanceIfDue();
    const SteadyPoint asked = env_.SteadyNow();
    try {
      last_empty = Fetch();
      last_fetch_end = env_.SteadyNow();
      fence_->Confirmed(asked);
    } catch (const std::exception& e) {
      fence_->Forget();
      if (!HandleFetchError(e)) return;
      continue;
    }
    reconnected_ = false;
    for (; !last_empty && !FetchProc->Eof() && !Terminated(); FetchProc->Next()) {
      const RowEnd end = ProcessRow(account);
      if (end == RowEnd::Stop) return;
      if (end == RowEnd::Refetch) break;
      if (end == RowEnd::Hold) {
        if (!WaitOutHold()) return;
        break;  // the rest of the batch, the held message first, comes with the next fetch
      }
    }
    // The last record of the batch is in before the rest, and before the next fetch reads
    // the archived counts.
    if (FinishArchive() == RowEnd::Stop) return;
    env_.SleepFor(kAfterBatch);
  }
}

bool TSendThread::WaitOutEmptyFetch(SteadyPoint last_fetch_end) {
  for (;;) {
    // Whole seconds, the fraction dropped: with a pause of N the next fetch comes after N + 1.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(env_.SteadyNow() - last_fetch_end).count();
    if (elapsed > PipeSettings->FetchPauseSecond.load()) return true;
    if (Terminated()) return false;
    env_.SleepFor(kPauseStep);
  }
}

const TContentSettings& TSendThread::Settings() const {
  if (host_ == nullptr || host_->ContentSettings == nullptr)
    throw std::runtime_error("the host context has no content settings");
  return *host_->ContentSettings;
}

std::string TSendThread::User() const {
  return host_ != nullptr && host_->Operator != nullptr ? host_->Operator->LoginName
                                                        : std::string();
}

std::string TSendThread::Line(const char* format, const std::string& text) const {
  return Format(format, PipeNo, ThreadNo, text.c_str());
}

void TSendThread::Info(const char* format, const std::string& text) {
  const std::string line = Line(format, text);
  if (presence_) presence_->Note(line);
  LogInfo(log_, line, env_);
}

void TSendThread::Error(const char* format, const std::string& text) {
  const std::string line = Line(format, text);
  if (presence_) presence_->Note(line);
  LogError(log_, line, env_);
}

void TSendThread::Detail(const char* format, const std::string& text) {
  LogDetail(log_, Line(format, text), env_);
}

}  // namespace sptavrel
