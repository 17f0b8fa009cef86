/*
 * Turns a fetch request or a submitted segment into the ordered parameter list of its stored
 * procedure, and binds such a list to the procedure. The declared size of a parameter is also the
 * character limit wherever its text is cut. The cutting and the report of cuts take their limits
 * from the same constants, so the two agree on what was lost.
 */
#include "src/send/send_archive_params.h"

#include <string>

#include "platform/text/text.h"
#include "src/contracts/gateway.h"

namespace sptavrel {
namespace {

db::Parameter Input(const char* name, db::DataType type, int size, std::string value) {
  db::Parameter p;
  p.Name = name;
  p.Type = type;
  p.Size = size;
  p.Value = std::move(value);
  return p;
}

db::Parameter Text(const char* name, int size, std::string value) {
  return Input(name, db::DataType::String, size, std::move(value));
}

db::Parameter Number(const char* name, int size, int64_t value) {
  return Input(name, db::DataType::Integer, size, std::to_string(value));
}

// A value from outside that must fit its parameter rather than fail the whole record.
db::Parameter CutText(const char* name, int size, std::string_view value) {
  return Text(name, size, text::CutToChars(value, static_cast<size_t>(size)));
}

constexpr int kContentSize = 2000;
constexpr int kUserSize = 50;
constexpr int kAdvertSize = 4000;

void NoteCut(std::string& out, const char* name, const std::string& value, int size) {
  // Counted in characters, as the cut is: a byte count would report multi-byte text that fits.
  // Content of 2100 characters and a user of 60 give "p_content 2100 > 2000, p_user 60 > 50"; a
  // user of exactly 50 adds nothing.
  const size_t chars = text::CharCount(value);
  if (chars <= static_cast<size_t>(size)) return;
  if (!out.empty()) out += ", ";
  out += std::string(name) + " " + std::to_string(chars) + " > " + std::to_string(size);
}

std::string Cause(const ArchivedSegment& segment) {
  // A failed call left no gateway reply to take a cause from, so SendCause is applied to real
  // replies only.
  return segment.CallFailed ? segment.Reply : SendCause(segment.Reply);
}

}  // namespace

std::string ArchivedContent(std::string_view content) {
  return text::CutToChars(content, static_cast<size_t>(kContentSize));
}

std::vector<db::Parameter> UnsendSmsParams(const FetchRequest& request) {
  return {
      Text("p_pipe", 10, kChannelPipe),
      Text("p_childPipe", 10, std::to_string(request.PipeNo)),
      Text("p_clientip", 50, request.ClientIp),
      Text("p_ThreadNo", 10, std::to_string(request.ThreadNo)),
      Text("p_segment", 10, request.CarrierList),
      Number("p_rowcnt", 20, request.RowCount),
      Text("p_mms", 10, "0"),
      Text("p_specifypipe", 10, "0"),
  };
}

std::vector<db::Parameter> SendArchiveParams(const ArchivedSegment& segment) {
  // Decides four fields together: an accepted segment carries its reference, status 0, an empty
  // cause and the waiting code; a refused one carries status 1 and a cause, with reference and
  // code empty.
  const bool ok = segment.Accepted;
  return {
      Text("p_del", 10, segment.Last ? "1" : "0"),
      // 20, not 10: a 64-bit serial has up to 19 digits and a sign.
      Text("p_serial", 20, std::to_string(segment.Serial)),
      Text("p_sendserial", 10, "0"),
      Number("p_order", 10, segment.Order),
      CutText("p_content", kContentSize, segment.Content),
      CutText("p_user", kUserSize, segment.User),
      Number("p_serialmode", 10, 0),
      Number("p_serialresidual", 10, 0),
      Number("p_spseqint", 10, 0),
      CutText("p_spseqstr", 100, ok ? SendReference(segment.Reply) : std::string()),
      CutText("p_adcontent", kAdvertSize, segment.AdvertText),
      Number("p_splitcount", 10, segment.SplitCount),
      Text("p_spstatus", 10, ok ? "0" : "1"),
      CutText("p_casue", 200, ok ? std::string() : Cause(segment)),
      Text("p_sprptcode", 50, ok ? kWaitingReportCode : ""),
  };
}

std::string ArchiveCuts(const ArchivedSegment& segment) {
  std::string cuts;
  NoteCut(cuts, "p_content", segment.Content, kContentSize);
  NoteCut(cuts, "p_user", segment.User, kUserSize);
  NoteCut(cuts, "p_adcontent", segment.AdvertText, kAdvertSize);
  return cuts;
}

void BindParams(db::StoredProc& proc, const std::vector<db::Parameter>& params) {
  // Clearing first lets one procedure object serve call after call without the previous call's
  // parameters staying in the list.
  proc.ClearParameters();
  for (const db::Parameter& p : params) proc.CreateParameter(p.Name, p.Type, p.Size, p.Value);
}

}  // namespace sptavrel
