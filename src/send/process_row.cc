#include "src/send/process_row.h"

#include <stdexcept>

#include "platform/text/text.h"
#include "src/common/service_log.h"
#include "src/common/untpub.h"
#include "src/contracts/gateway.h"
#include "src/send/send_thread.h"

namespace sptavrel {
namespace {

constexpr Millis kAfterAdvertError{2000};
constexpr Millis kAfterArchiveReconnect{50};
// Between two archive attempts while the database stays away, as between two fetch attempts.
constexpr Millis kAfterFailedArchiveReconnect{500};

int64_t SerialOf(const std::string& value) {
  std::optional<int64_t> serial = text::ParseInt64(value);
  if (!serial) throw std::runtime_error("'" + value + "' is not a valid serial number");
  return *serial;
}

}  // namespace

bool LongModeFor(bool long_mobile, bool long_unicom, bool long_telecom, uint8_t carrier) {
  if (long_mobile && long_unicom && long_telecom) return true;
  switch (carrier) {
    case 0:
      return long_mobile;
    case 1:
      return long_unicom;
    case 2:
      return long_telecom;
    default:
      return false;
  }
}

void TSendThread::ProcessRow(const Account& account) {
  MessageInfo.Clear();
  const db::StoredProc& row = *FetchProc;
  const int64_t serial = SerialOf(row.FieldAsString("l_serialno"));
  const std::string mobile = text::Trim(row.FieldAsString("c_mobile"));
  const std::string content = row.FieldAsString("c_content");
  // Not used, but a result without them is not the contract's: reading them makes that an error.
  row.FieldAsString("c_priority");
  row.FieldAsDateTime("d_createdate");
  MessageInfo.AddAdvert = row.FieldAsString("c_addadvert") == "1";

  const uint8_t carrier = GetMobileType(Settings(), mobile);
  int32_t split_count = 1;
  const std::vector<std::string> segments = PrepareSegments(content, carrier, split_count);
  const std::string user =
      host_ != nullptr && host_->Operator != nullptr ? host_->Operator->LoginName : std::string();
  // No stop check between segments: a stop waits for the message's last one, so that the
  // gateway never holds half a message and its queue row is always removed with it.
  for (size_t i = 0; i < segments.size(); ++i) {
    ArchivedSegment segment;
    segment.Last = i + 1 == segments.size();
    segment.Serial = serial;
    segment.Order = static_cast<int32_t>(i + 1);
    segment.Content = text::ReplaceAll(segments[i], "'", "''");
    segment.User = user;
    segment.AdvertText = MessageInfo.AdvertText;
    segment.SplitCount = split_count;
    SubmitSegment(account, mobile, segment);
    ArchiveSegment(SendArchiveParams(segment));
  }
}

std::vector<std::string> TSendThread::PrepareSegments(std::string content, uint8_t carrier,
                                                      int32_t& split_count) {
  if (!LongModeFor(LongMobile, LongUnicom, LongTelecom, carrier)) {
    split_count = 1;
    return SplitContent(Settings(), content, MessageInfo, env_);
  }
  try {
    content =
        AppendLongAdvert(Settings(), text::Utf8ToUtf16(content), MessageInfo, SignLength, env_);
  } catch (const std::exception& e) {
    LogError(log_, Format("长短信后补广告词出错: %s.", e.what()), env_);
    LogDetail(log_, Format("长短信后补广告词出错：%s", e.what()), env_);
    env_.SleepFor(kAfterAdvertError);
  }
  split_count = LongSmsCount(Settings(), content);
  return {content};
}

void TSendThread::SubmitSegment(const Account& account, const std::string& mobile,
                                ArchivedSegment& segment) {
  try {
    segment.Reply = GatewaySend(PipeSettings->DownWebAddresss.get(), account.No, account.Ref,
                                mobile, segment.Content);
    Detail("Tavrel通道%d短信发送线程%d发送短信成功，webservice返回的消息是：%s", segment.Reply);
  } catch (const std::exception& e) {
    // No reply: the failure's own text is what the operator needs, in the log and the archive.
    segment.Reply = e.what();
    segment.CallFailed = true;
    Detail("Tavrel通道%d短信发送线程%d发送短信失败，webservice返回的消息是：%s", segment.Reply);
  }
  segment.Accepted = !segment.CallFailed && IsSendAccepted(segment.Reply);
  if (segment.Accepted) {
    sent_count_.fetch_add(1);
  } else {
    LogError(log_,
             Format("Tavrel通道%d短信发送线程%d发送短信到%s失败，原因：%s。", PipeNo, ThreadNo,
                    mobile.c_str(), segment.Reply.c_str()),
             env_);
  }
}

void TSendThread::ArchiveSegment(const std::vector<db::Parameter>& params) {
  // The segment is with the gateway already; without its record the queue row would be handed
  // out and sent again. sendArchive ignores a second call for the same serial and order, so the
  // call is made again after every reconnection until it reaches the database, for as long as
  // the connection stays lost and no stop is asked for.
  while (true) {
    try {
      ExecArchive(params);
      return;
    } catch (const std::exception& e) {
      if (!TDBErrorType::IsConnectionLost(e.what())) {
        Error("Tavrel通道%d短信发送线程%d归档已发短信出错：%s", e.what());
        return;
      }
      if (Terminated()) {
        Error("Tavrel通道%d短信发送线程%d客服数据库连接断开：%s", e.what());
        return;
      }
      if (!ReconnectAfterArchiveError(e.what())) env_.SleepFor(kAfterFailedArchiveReconnect);
    }
  }
}

void TSendThread::ExecArchive(const std::vector<db::Parameter>& params) {
  ArchiveProc->Close();
  BindParams(*ArchiveProc, params);
  ArchiveProc->ExecProc();
}

bool TSendThread::ReconnectAfterArchiveError(const std::string& message) {
  Error("Tavrel通道%d短信发送线程%d客服数据库连接断开：%s", message);
  try {
    ReplaceConnectionString();
    Info("Tavrel通道%d短信发送线程%d开始连接客服数据库...");
    Connection->Open();
    Info("Tavrel通道%d短信发送线程%d连接客服数据库成功！");
    env_.SleepFor(kAfterArchiveReconnect);
    return Connection->Connected();
  } catch (const std::exception& e) {
    Error("Tavrel通道%d短信发送线程%d重连客服数据库出错: %s", e.what());
    env_.SleepFor(kAfterArchiveReconnect);
    return false;
  }
}

}  // namespace sptavrel
