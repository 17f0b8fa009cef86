// One fetched message: its row read, its text prepared into segments, and the segments that are
// still to go handed to the ledger, from the first one an earlier run did not archive.
#include "src/send/process_row.h"

#include <stdexcept>

#include "platform/text/text.h"
#include "src/common/db_retry.h"
#include "src/common/service_log.h"
#include "src/common/untpub.h"
#include "src/ledger/archive_record.h"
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
std::string AsSubmitted(const std::string& segment) { return text::ReplaceAll(segment, "'", "''"); }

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

Step TSendThread::ProcessRow(const Account& account) {
  const Message message = ReadRow();
  // What follows may read or write the database: the records under way go in first.
  if (message.Segments.empty() || message.Archived > 0) {
    if (const Step end = ledger_->Commit(); end != Step::Next) return end;
  }
  if (message.Segments.empty() && message.Archived == 0) return ArchiveEmpty(message.Serial);
  std::optional<size_t> first;
  try {
    first = FirstToSend(message);
    if (!first) {
      ledger_->Strand(message.Serial,
                      "message " + std::to_string(message.Serial) + " has " +
                          std::to_string(message.Archived) +
                          " segments archived, but it now prepares into other segments");
      return Step::Next;
    }
  } catch (const std::exception& e) {
    if (ClassifyDbFailure(e) != DbFailure::Transient) throw;
    Error("Tavrel通道%d短信发送线程%d客服数据库连接断开：%s", e.what());
    return Step::Refetch;  // the fetch that follows reconnects
  }
  return SendSegments(account, message, *first);
}

TSendThread::Message TSendThread::ReadRow() {
  MessageInfo.Clear();
  const db::StoredProc& row = *FetchProc;
  Message message;
  message.Serial = SerialOf(row.FieldAsString("l_serialno"));
  message.Mobile = text::Trim(row.FieldAsString("c_mobile"));
  const std::string content = row.FieldAsString("c_content");
  MessageInfo.AddAdvert = row.FieldAsString("c_addadvert") == "1";
  message.Archived = ArchivedOf(row.FieldAsString("l_archived"));
  const uint8_t carrier = GetMobileType(Settings(), message.Mobile);
  for (const std::string& segment : PrepareSegments(content, carrier, message.SplitCount))
    message.Segments.push_back(AsSubmitted(segment));
  return message;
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
std::optional<size_t> TSendThread::FirstToSend(const Message& message) {
  const int32_t archived = message.Archived;
  if (archived == 0) return 0;
  if (static_cast<size_t>(archived) >= message.Segments.size()) return std::nullopt;
  db::StoredProc proc(Connection.get(), "pkg_sms_send.getArchivedSegments");
  proc.CreateParameter("p_serial", db::DataType::String, 20, std::to_string(message.Serial));
  proc.Open();
  int32_t order = 0;
  for (; !proc.Eof() && order < archived; proc.Next()) {
    ++order;
    const std::string expected = ArchivedContent(message.Segments[static_cast<size_t>(order - 1)]);
    if (proc.FieldAsString("l_order") != std::to_string(order)) return std::nullopt;
    if (proc.FieldAsString("c_content") != expected) return std::nullopt;
  }
  if (order != archived) return std::nullopt;
  return static_cast<size_t>(archived);
}

// A message that yields no segment would otherwise come back with every fetch: it is recorded
// once as failed and leaves the queue, and nothing is sent.
Step TSendThread::ArchiveEmpty(int64_t serial) {
  ArchivedSegment segment;
  segment.Last = true;
  segment.Serial = serial;
  segment.Order = 1;
  segment.User = User();
  segment.AdvertText = MessageInfo.AdvertText;
  segment.Result = OutcomeOfFailure("empty content");
  Error("Tavrel通道%d短信发送线程%d %s", "message " + std::to_string(serial) +
                                             " yields no segment: archived as failed (empty "
                                             "content), nothing sent");
  return ledger_->RecordUnsent(segment);
}

Step TSendThread::SendSegments(const Account& account, const Message& message, size_t first) {
  SubmissionBegin begin;
  begin.Key.Serial = message.Serial;
  begin.PipeNo = PipeNo;
  begin.SplitCount = message.SplitCount;
  begin.Mobile = message.Mobile;
  begin.User = User();
  begin.AdvertText = MessageInfo.AdvertText;
  bool cut_told = false;
  for (size_t i = first; i < message.Segments.size(); ++i) {
    begin.Key.Order = static_cast<int32_t>(i + 1);
    begin.Last = i + 1 == message.Segments.size();
    begin.Content = message.Segments[i];
    const std::string cuts = cut_told ? std::string() : ArchiveCuts(ArchivedFrom(begin, {}));
    if (!cuts.empty()) {
      cut_told = true;
      Error("Tavrel通道%d短信发送线程%d the archive record is cut to the sizes of its fields: %s",
            "message " + std::to_string(message.Serial) + ": " + cuts);
    }
    const Step end = SendSegment(account, begin);
    if (end == Step::Skip) return Step::Next;  // the message waits for another worker's record
    if (end != Step::Next) return end;
  }
  return Step::Next;
}

// A segment the gateway could not take goes again, first, once the pipe's gateway answers.
Step TSendThread::SendSegment(const Account& account, const SubmissionBegin& begin) {
  for (;;) {
    const Submitted submitted = ledger_->Submit(begin, *gateway_, account);
    if (submitted.Result && submitted.Result->Accepted()) {
      sent_count_.fetch_add(1);
      account_hold_->Accepted();
    }
    if (submitted.Then == Step::Held) account_hold_->Hold(submitted.Result->Cause);
    if (submitted.Then != Step::Unavailable) return submitted.Then;
    if (!WaitForGateway(*submitted.Result)) return Step::Stop;
  }
}

}  // namespace sptavrel
