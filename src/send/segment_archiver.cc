#include "src/send/segment_archiver.h"

#include "src/common/service_log.h"
#include "src/common/untpub.h"
#include "src/contracts/gateway.h"

namespace sptavrel {
namespace {

constexpr Millis kPauseStep{100};

std::string DuplicateLine(const ArchivedSegment& segment, DbFailure kind, const std::exception& e) {
  const std::string mine = segment.Accepted ? SendReference(segment.Reply) : std::string();
  const std::string theirs =
      kind == DbFailure::NotQueued ? std::string("the message is no longer queued") : e.what();
  return "duplicate submission: segment " + std::to_string(segment.Order) + " of message " +
         std::to_string(segment.Serial) + " was sent here with reference \"" + mine + "\"; " +
         theirs;
}

}  // namespace

SegmentArchiver::SegmentArchiver(Context context, Env& env)
    : ctx_(std::move(context)),
      env_(env),
      proc_(ctx_.Connection, "pkg_sms_send.sendArchive"),
      pacer_(env) {}

ArchiveOutcome SegmentArchiver::Archive(const ArchivedSegment& segment,
                                        const std::function<void()>& on_first_failure,
                                        std::string* failure) {
  Start(segment);
  return Finish(on_first_failure, failure);
}

void SegmentArchiver::Start(const ArchivedSegment& segment) {
  reconnected_ = false;
  segment_ = segment;
  params_ = SendArchiveParams(segment);
  start_error_ = nullptr;
  try {
    proc_.Close();
    BindParams(proc_, params_);
    proc_.ExecProcSend();
  } catch (...) {
    start_error_ = std::current_exception();  // Finish meets it as the first attempt's failure
  }
}

ArchiveOutcome SegmentArchiver::Finish(const std::function<void()>& on_first_failure,
                                       std::string* failure) {
  try {
    if (start_error_) std::rethrow_exception(start_error_);
    proc_.ExecProcWait();
    pacer_.Succeeded();
    return ArchiveOutcome::Archived;
  } catch (...) {
    return Retry(std::current_exception(), on_first_failure, failure);
  }
}

ArchiveOutcome SegmentArchiver::Retry(std::exception_ptr error,
                                      const std::function<void()>& on_first_failure,
                                      std::string* failure) {
  for (bool first = true;; first = false) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      const DbFailure kind = ClassifyDbFailure(e);
      if (kind == DbFailure::Duplicate || kind == DbFailure::NotQueued) {
        LogError(ctx_.Log, Format("Tavrel通道%d短信发送线程%d %s", ctx_.PipeNo, ctx_.WorkerNo,
                                  DuplicateLine(segment_, kind, e).c_str()),
                 env_);
        return ArchiveOutcome::Duplicate;
      }
      if (first && on_first_failure) on_first_failure();
      const bool log = pacer_.ShouldLog(FailureKind(e));
      if (kind != DbFailure::Transient) {
        Error("Tavrel通道%d短信发送线程%d归档已发短信出错：%s", e.what());
        if (failure != nullptr) *failure = e.what();
        return ArchiveOutcome::Failed;
      }
      if (log) LogFailure(e);
      if (ctx_.Metrics != nullptr) ctx_.Metrics->ArchiveRetries.fetch_add(1);
      if (StopAsked()) return ArchiveOutcome::Stopped;
      Reconnect(log);
      if (!Pause(pacer_.NextDelay())) return ArchiveOutcome::Stopped;
    }
    try {
      Exec(params_);
      pacer_.Succeeded();
      return ArchiveOutcome::Archived;
    } catch (...) {
      error = std::current_exception();
    }
  }
}

void SegmentArchiver::Exec(const std::vector<db::Parameter>& params) {
  proc_.Close();
  BindParams(proc_, params);
  proc_.ExecProc();
}

void SegmentArchiver::LogFailure(const std::exception& e) {
  if (TDBErrorType::IsConnectionLost(e.what()))
    Error("Tavrel通道%d短信发送线程%d客服数据库连接断开：%s", e.what());
  else
    Error("Tavrel通道%d短信发送线程%d归档已发短信出错：%s", e.what());
}

void SegmentArchiver::Reconnect(bool log) {
  try {
    ctx_.Connection->Close();
    // Taken anew: the host may have moved its connection to another server meanwhile.
    ctx_.Connection->SetConnectionString("");
    ctx_.Connection->SetConnectionString(ctx_.HostConnectionString());
    if (log) Info("Tavrel通道%d短信发送线程%d开始连接客服数据库...");
    ctx_.Connection->Open();
    reconnected_ = true;
    if (ctx_.Metrics != nullptr) ctx_.Metrics->Reconnections.fetch_add(1);
    if (log) Info("Tavrel通道%d短信发送线程%d连接客服数据库成功！");
  } catch (const std::exception& e) {
    if (log) Error("Tavrel通道%d短信发送线程%d重连客服数据库出错: %s", e.what());
  }
}

bool SegmentArchiver::Pause(Millis delay) {
  for (Millis slept{0}; slept < delay; slept += kPauseStep) {
    if (StopAsked()) return false;
    env_.SleepFor(std::min(kPauseStep, delay - slept));
  }
  return !StopAsked();
}

void SegmentArchiver::Error(const char* format, const std::string& text) {
  LogError(ctx_.Log, Format(format, ctx_.PipeNo, ctx_.WorkerNo, text.c_str()), env_);
}

void SegmentArchiver::Info(const char* format) {
  LogInfo(ctx_.Log, Format(format, ctx_.PipeNo, ctx_.WorkerNo), env_);
}

}  // namespace sptavrel
