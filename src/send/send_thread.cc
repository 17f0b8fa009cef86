#include "src/send/send_thread.h"

#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

#include "platform/text/text.h"
#include "platform/text/url_mask.h"
#include "src/common/service_log.h"
#include "src/common/untpub.h"
#include "src/common/worker_session.h"
#include "src/contracts/host_database.h"
#include "src/contracts/pipe_gateway.h"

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

TSendThread::TSendThread(THostContext* host, int32_t pipe_no, int32_t thread_no,
                         SendSettings settings, Env& env, std::shared_ptr<SendState> state)
    : PipeNo(pipe_no),
      ThreadNo(thread_no),
      env_(env),
      host_(host),
      log_(host != nullptr ? host->Log : nullptr),
      settings_(std::move(settings)),
      state_(std::move(state)) {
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
    // The lease travels with the session; every reconnection opens it anew with it.
    Connection->SetSessionSettings(
        WorkerSessionSettings(SendWorkerSessionName(settings_.LocalIP, PipeNo, ThreadNo),
                              state_->Instance, settings_.LeaseSeconds));
    FetchProc = std::make_unique<db::StoredProc>(Connection.get(), "pkg_sms_send.getUnsendSms");
    SignLength = WholeNumber(TDBMgr::GetParameter(*Connection, "SmsSignLen", "0"));
    reconnector_ = std::make_unique<DbReconnector>(
        DbReconnector::Context{Connection.get(), [this] { return HostConnectionString(host_); },
                               log_, Line("Tavrel通道%d短信发送线程%d重新连接客服数据库成功", ""),
                               &terminate_, metrics_ ? &metrics_->Reconnections : nullptr,
                               [this](bool away) { NoteDatabase(metrics_, !away, env_); }},
        env_);
    gateway_ = PipeGateway(*PipeSettings, settings_.Gateway);
    account_hold_ = std::make_unique<AccountHold>(
        AccountHold::Context{PipeNo, ThreadNo, log_, metrics_, &state_->LowBalance,
                             settings_.LowBalance,
                             [this](const AccountState& s) { RecordAccount(s); }},
        env_);
  }
  thread_ = std::thread(&TSendThread::Run, this);
}

TSendThread::~TSendThread() {
  // Normally the run is already over; this only keeps an early destruction from waiting forever.
  Terminate();
  if (thread_.joinable()) thread_.join();
  ledger_.reset();
  if (FetchProc) FetchProc->Close();
  if (Connection) Connection->Close();
}

void TSendThread::Run() {
  Info("Tavrel短信通道%d短信发送线程%d开始运行");
  try {
    Account account;
    if (StartUp(account)) SendLoop(account);
    if (ledger_) ledger_->Commit();
  } catch (...) {
    // An error that no step handles ends the run; the exit line below is all that is logged.
  }
  if (ledger_) ledger_->EmptyJournalIfDone();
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
  if (!OpenLedger()) return false;
  Connect();
  CheckGatewayNetwork();
  if (!Connected) return false;
  ListenToQueue();
  // A gateway that is away at the start is waited for as in the run; one that refuses the
  // account ends the worker.
  SignInFailure failure;
  std::optional<Account> signed_in = SignIn(&failure);
  while (!signed_in && !failure.Refused) {
    Outcome away;
    away.What = Outcome::Kind::Unavailable;
    away.Cause = failure.Cause;
    away.RetryAfterSeconds = failure.RetryAfterSeconds;
    if (!WaitForGateway(away)) return false;
    signed_in = SignIn(&failure);
  }
  if (!signed_in) return false;
  account = *signed_in;
  return ledger_->SettleJournal([&](const SubmissionBegin& begin) -> std::optional<Outcome> {
    Outcome result = ledger_->Call(begin, *gateway_, account);
    if (result.Accepted()) {
      sent_count_.fetch_add(1);
      account_hold_->Accepted();
    }
    return result;
  });
}

// Without its journal a worker could not tell after a crash what it had sent: it sends nothing.
// A journal that another process holds means a second host on the same state folder.
bool TSendThread::OpenLedger() {
  LedgerSettings settings;
  settings.PipeNo = PipeNo;
  settings.WorkerNo = ThreadNo;
  settings.Lease = std::chrono::seconds(settings_.LeaseSeconds);
  settings.GatewayBound = settings_.Gateway.Call;
  settings.ArchiveWindow = settings_.ArchiveWindow;
  settings.InDoubtResend = settings_.InDoubtResend;
  settings.JournalPath = JournalPath(state_->StateDir, PipeNo, ThreadNo);
  settings.Reconcile = settings_.Reconcile;
  LedgerContext context{Connection.get(),
                        reconnector_.get(),
                        &state_->Pending,
                        log_,
                        metrics_,
                        &terminate_,
                        [this](const std::function<void()>& before_wait) {
                          return account_hold_->AwaitTurn([&] {
                            before_wait();
                            return Terminated();
                          });
                        },
                        &state_->Files};
  try {
    ledger_ = std::make_unique<SegmentLedger>(settings, context, env_);
  } catch (const std::exception& e) {
    Error("Tavrel短信通道%d短信发送线程%d cannot use its journal, so it sends nothing: %s",
          e.what());
    return false;
  }
  if (ledger_->DroppedBytes() > 0)
    Error("Tavrel短信通道%d短信发送线程%d journal %s: a torn tail was dropped",
          ledger_->JournalPath() + " (" + std::to_string(ledger_->DroppedBytes()) + " bytes)");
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
      LogDetail(log_,
                Format("物理连接正常，但网络连接不上%s", text::MaskUrlCredentials(address).c_str()),
                env_);
    if (result == '3') LogError(log_, "网络连接被断开！", env_);
  } catch (const std::exception& e) {
    Detail("Tavrel通道%d发送线程%d检测连接网络时出错：%s", e.what());
  }
}

std::optional<Account> TSendThread::SignIn(SignInFailure* failure) {
  ReportPasswordProblem();
  try {
    Account account = gateway_->SignIn();
    account_hold_->SignedIn(account.Balance);
    return account;
  } catch (const std::exception& e) {
    const std::string line = Format("获取用户信息出错: %s.", e.what());
    if (presence_) presence_->Note(line);
    LogError(log_, line, env_);
    LogDetail(log_, line, env_);
    if (failure != nullptr) {
      const auto* sign_in = dynamic_cast<const SignInError*>(&e);
      *failure = {e.what(), sign_in == nullptr || sign_in->Refused(),
                  sign_in != nullptr ? sign_in->RetryAfterSeconds() : 0};
    }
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
  Batch last = Batch::Short;
  SteadyPoint last_fetch_end = env_.SteadyNow();
  while (!Terminated()) {
    if (last == Batch::Empty && !WaitOutEmptyFetch(last_fetch_end)) return;
    CheckBalanceIfDue();
    const SteadyPoint asked = env_.SteadyNow();
    try {
      last = Fetch();
      last_fetch_end = env_.SteadyNow();
      ledger_->LeaseConfirmed(asked);
    } catch (const std::exception& e) {
      ledger_->LeaseUnknown();
      if (!HandleFetchError(e)) return;
      last = Batch::Short;  // fetch again once the database answers
      continue;
    }
    for (; last != Batch::Empty && !FetchProc->Eof() && !Terminated(); FetchProc->Next()) {
      const Step end = ProcessRow(account);
      if (end == Step::Stop) return;
      if (end == Step::Refetch) break;
      if (end == Step::Held) {
        if (!WaitOutHold()) return;
        break;  // the rest of the batch, the held message first, comes with the next fetch
      }
    }
    // The last record of the batch is in before the rest, and before the next fetch reads
    // the archived counts.
    if (ledger_->Commit() == Step::Stop) return;
    // The rest spares an idle database; a batch as large as asked for says the queue is not idle,
    // so the next fetch follows at once.
    if (last != Batch::Full) env_.SleepFor(kAfterBatch);
  }
}

// Whole seconds, the fraction dropped: with a pause of N the next fetch comes after N + 1. A
// message queued for the pipe meanwhile ends the pause at the next step: the queue's insert
// notifies the pipe's channel. Without a notice (an older database, a notice lost with the
// connection) the pause is the bound. A failed look at the channel is met as a failed fetch.
bool TSendThread::WaitOutEmptyFetch(SteadyPoint last_fetch_end) {
  for (;;) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(env_.SteadyNow() - last_fetch_end).count();
    if (elapsed > PipeSettings->FetchPauseSecond.load()) return true;
    if (Terminated() || !ledger_->FilesIntact()) return false;
    try {
      if (Connection->WaitForNotification(Millis(0))) return true;
    } catch (const std::exception& e) {
      // A new session may have missed a notice: the fetch comes once the database answers.
      ledger_->LeaseUnknown();
      return HandleFetchError(e);
    }
    env_.SleepFor(kPauseStep);
  }
}

// The queue's wake-up: a LISTEN that fails now is made at the next open of the connection.
void TSendThread::ListenToQueue() {
  try {
    Connection->Listen(QueueChannel(PipeNo));
  } catch (const std::exception&) {
    // The fetch that follows meets the same connection and its failure.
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
