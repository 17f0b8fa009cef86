#include "src/send/process_row.h"

#include <stdexcept>

#include "platform/text/text.h"
#include "src/common/db_retry.h"
#include "src/common/service_log.h"
#include "src/common/untpub.h"
#include "src/send/journal_replay.h"
#include "src/send/send_thread.h"

namespace sptavrel {
namespace {

constexpr Millis kAfterAdvertError{2000};

int64_t SerialOf(const std::string& value) {
  std::optional<int64_t> serial = text::ParseInt64(value);
  if (!serial) throw std::runtime_error("'" + value + "' is not a valid serial number");
  return *serial;
}

int32_t ArchivedOf(const std::string& value) {
  std::optional<int32_t> count = text::ParseInt32(value);
  if (!count || *count < 0) throw std::runtime_error("'" + value + "' is not a segment count");
  return *count;
}

// The segment as submitted and as its archive record keeps it.
std::string Submitted(const std::string& segment) { return text::ReplaceAll(segment, "'", "''"); }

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

TSendThread::RowEnd TSendThread::ProcessRow(const Account& account) {
  MessageInfo.Clear();
  const db::StoredProc& row = *FetchProc;
  const int64_t serial = SerialOf(row.FieldAsString("l_serialno"));
  const std::string mobile = text::Trim(row.FieldAsString("c_mobile"));
  const std::string content = row.FieldAsString("c_content");
  // Not used, but a result without them is not the contract's: reading them makes that an error.
  row.FieldAsString("c_priority");
  row.FieldAsDateTime("d_createdate");
  MessageInfo.AddAdvert = row.FieldAsString("c_addadvert") == "1";
  const int32_t archived = ArchivedOf(row.FieldAsString("l_archived"));
  if (state_->Pending.HeldByOther(serial, this)) {
    Detail("Tavrel通道%d短信发送线程%d message %s waits for another worker's archive record",
           std::to_string(serial));
    return RowEnd::Next;
  }

  const uint8_t carrier = GetMobileType(Settings(), mobile);
  int32_t split_count = 1;
  const std::vector<std::string> segments = PrepareSegments(content, carrier, split_count);
  // What follows may read or write the database: the record under way goes in first.
  if (segments.empty() || archived > 0) {
    if (const RowEnd end = FinishArchive(); end != RowEnd::Next) return end;
  }
  if (segments.empty() && archived == 0) return ArchiveEmpty(serial, User());
  std::optional<size_t> first;
  try {
    first = FirstToSend(serial, archived, segments);
    if (!first) {
      Strand(serial, "message " + std::to_string(serial) + " has " + std::to_string(archived) +
                         " segments archived, but it now prepares into other segments");
      return RowEnd::Next;
    }
  } catch (const std::exception& e) {
    if (ClassifyDbFailure(e) != DbFailure::Transient) throw;
    Error("Tavrel通道%d短信发送线程%d客服数据库连接断开：%s", e.what());
    return RowEnd::Refetch;  // the fetch that follows reconnects
  }

  SubmissionBegin begin;
  begin.Key.Serial = serial;
  begin.PipeNo = PipeNo;
  begin.SplitCount = split_count;
  begin.Mobile = mobile;
  begin.User = User();
  begin.AdvertText = MessageInfo.AdvertText;
  bool cut_told = false;
  for (size_t i = *first; i < segments.size(); ++i) {
    begin.Key.Order = static_cast<int32_t>(i + 1);
    begin.Last = i + 1 == segments.size();
    begin.Content = Submitted(segments[i]);
    const std::string cuts = cut_told ? std::string() : ArchiveCuts(ArchivedFrom(begin, {}));
    if (!cuts.empty()) {
      cut_told = true;
      Error("Tavrel通道%d短信发送线程%d the archive record is cut to the sizes of its fields: %s",
            "message " + std::to_string(serial) + ": " + cuts);
    }
    const RowEnd end = SendSegment(account, begin);
    if (end != RowEnd::Next) return end;
    // After a reconnection nothing is known of the leases: the rest comes with the next fetch.
    if (reconnected_) return RowEnd::Refetch;
  }
  return RowEnd::Next;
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

// A message handed again with k segments archived goes on from segment k + 1, provided its first
// k segments prepare as they were archived; otherwise (settings changed in between) sending the
// rest would garble it, and it is left for the operator (nullopt).
std::optional<size_t> TSendThread::FirstToSend(int64_t serial, int32_t archived,
                                               const std::vector<std::string>& segments) {
  if (archived == 0) return 0;
  if (static_cast<size_t>(archived) >= segments.size()) return std::nullopt;
  db::StoredProc proc(Connection.get(), "pkg_sms_send.getArchivedSegments");
  proc.CreateParameter("p_serial", db::DataType::String, 20, std::to_string(serial));
  proc.Open();
  int32_t order = 0;
  for (; !proc.Eof() && order < archived; proc.Next()) {
    ++order;
    const std::string expected =
        ArchivedContent(Submitted(segments[static_cast<size_t>(order - 1)]));
    if (proc.FieldAsString("l_order") != std::to_string(order)) return std::nullopt;
    if (proc.FieldAsString("c_content") != expected) return std::nullopt;
  }
  if (order != archived) return std::nullopt;
  return static_cast<size_t>(archived);
}

void TSendThread::Strand(int64_t serial, const std::string& cause) {
  db::StoredProc proc(Connection.get(), "pkg_sms_send.strandSms");
  proc.CreateParameter("p_serial", db::DataType::String, 20, std::to_string(serial));
  proc.CreateParameter("p_cause", db::DataType::String, 200, text::CutToChars(cause, 200));
  proc.ExecProc();
  if (metrics_ != nullptr) metrics_->Stranded.fetch_add(1);
  Error("Tavrel通道%d短信发送线程%d %s: left queued for the operator", cause);
}

// A message that yields no segment would otherwise come back with every fetch: it is recorded
// once as failed and leaves the queue, and nothing is sent.
TSendThread::RowEnd TSendThread::ArchiveEmpty(int64_t serial, const std::string& user) {
  ArchivedSegment segment;
  segment.Last = true;
  segment.Serial = serial;
  segment.Order = 1;
  segment.User = user;
  segment.AdvertText = MessageInfo.AdvertText;
  segment.CallFailed = true;
  segment.Reply = "empty content";
  Error("Tavrel通道%d短信发送线程%d %s", "message " + std::to_string(serial) +
                                             " yields no segment: archived as failed (empty "
                                             "content), nothing sent");
  switch (archiver_->Archive(segment, nullptr)) {
    case ArchiveOutcome::Stopped:
      return RowEnd::Stop;
    case ArchiveOutcome::Failed:
      throw std::runtime_error("the archive of an empty message failed");
    default:
      if (archiver_->Reconnected()) reconnected_ = true;
      return reconnected_ ? RowEnd::Refetch : RowEnd::Next;
  }
}

}  // namespace sptavrel
