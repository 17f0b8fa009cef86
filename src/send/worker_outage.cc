// A send worker whose gateway is away (its ledger recorded the segment as not delivered): it
// waits with the other workers of its pipe (gateway_outage.h), keeping its rows leased, until a
// probe finds the gateway answering; then the same segment goes first. The pipe's state goes to
// the host's metrics and, for `smshost stats`, to the database.
#include <cstdio>

#include "platform/text/text.h"
#include "src/common/service_log.h"
#include "src/send/send_thread.h"

namespace sptavrel {
namespace {

constexpr Millis kStep{100};

std::string Seconds(Millis span) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(span.count()) / 1000.0);
  return text;
}

}  // namespace

bool TSendThread::WaitForGateway(const Outcome& result) {
  GatewayOutage& outage = state_->Outages.ForPipe(PipeNo);
  const GatewayOutage::Met met =
      outage.Meet(result.Cause, result.RetryAfterSeconds, env_.SteadyNow(),
                  PipeSettings->FetchPauseSecond.load());
  if (met.Began) GatewayAway(result.Cause);
  for (;;) {
    if (Terminated()) return false;
    if (outage.Over(met.Outage)) return true;
    if (!ledger_->LeaseSafe() && !RenewLeases()) return false;
    if (outage.TakeProbe(env_.SteadyNow())) {
      std::string cause;
      int32_t retry_after = 0;
      if (GatewayAnswers(cause, retry_after)) {
        GatewayBack(outage.Answered(env_.SteadyNow()));
        return true;
      }
      outage.StillAway(cause, env_.SteadyNow(), PipeSettings->FetchPauseSecond.load(),
                       retry_after);
      RecordGateway(true, cause);
    }
    env_.SleepFor(kStep);
  }
}

// A sign-in that works, or one the gateway refuses with its own text, is an answer.
bool TSendThread::GatewayAnswers(std::string& cause, int32_t& retry_after) {
  try {
    account_hold_->SignedIn(gateway_->SignIn().Balance);
    return true;
  } catch (const SignInError& e) {
    cause = e.what();
    retry_after = e.RetryAfterSeconds();
    return e.Refused();
  }
}

void TSendThread::GatewayAway(const std::string& cause) {
  LogError(log_, Format("Tavrel通道%d网关暂时不可用：%s", PipeNo, cause.c_str()), env_);
  if (metrics_ != nullptr)
    metrics_->GatewayAwaySinceUnixMicros.store(TPipeMetrics::Micros(env_.Now()));
  RecordGateway(true, cause);
}

void TSendThread::GatewayBack(Millis away) {
  LogInfo(log_,
          Format("Tavrel通道%d网关恢复可用 (the gateway was away for %s s)", PipeNo,
                 Seconds(away).c_str()),
          env_);
  if (metrics_ != nullptr) metrics_->GatewayAwaySinceUnixMicros.store(0);
  RecordGateway(false, "");
}

// The record only informs the operator: a database that cannot take it must not stop the wait.
void TSendThread::RecordGateway(bool away, const std::string& cause) {
  if (metrics_ != nullptr) {
    std::lock_guard<std::mutex> lock(metrics_->CauseLock);
    metrics_->GatewayCause = cause;
  }
  try {
    db::StoredProc proc(Connection.get(), "pkg_sms_send.setPipeGateway");
    proc.CreateParameter("p_childpipe", db::DataType::String, 10, std::to_string(PipeNo));
    proc.CreateParameter("p_away", db::DataType::String, 1, away ? "1" : "0");
    proc.CreateParameter("p_cause", db::DataType::String, 200, text::CutToChars(cause, 200));
    proc.ExecProc();
  } catch (const std::exception& e) {
    Detail("Tavrel通道%d短信发送线程%d cannot record the gateway's state for smshost stats: %s",
           e.what());
  }
}

}  // namespace sptavrel
