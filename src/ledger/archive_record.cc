#include "src/ledger/archive_record.h"

#include <string>

#include "platform/text/text.h"
#include "src/common/db_params.h"
#include "src/contracts/host_database.h"

namespace sptavrel {
namespace {

db::Parameter Text(const char* name, int size, std::string value) {
  return InputParam(name, db::DataType::String, size, std::move(value));
}

db::Parameter Number(const char* name, int size, int64_t value) {
  return InputParam(name, db::DataType::Integer, size, std::to_string(value));
}

// A value from outside that must fit its parameter rather than fail the whole record.
db::Parameter CutText(const char* name, int size, std::string_view value) {
  return Text(name, size, text::CutToChars(value, static_cast<size_t>(size)));
}

constexpr int kContentSize = 2000;
constexpr int kUserSize = 50;
constexpr int kAdvertSize = 4000;

void NoteCut(std::string& out, const char* name, const std::string& value, int size) {
  const size_t chars = text::CharCount(value);
  if (chars <= static_cast<size_t>(size)) return;
  if (!out.empty()) out += ", ";
  out += std::string(name) + " " + std::to_string(chars) + " > " + std::to_string(size);
}

}  // namespace

std::string ArchivedContent(std::string_view content) {
  return text::CutToChars(content, static_cast<size_t>(kContentSize));
}

std::vector<db::Parameter> SendArchiveParams(const ArchivedSegment& segment) {
  const bool ok = segment.Result.Accepted();
  // Moved in one by one: a braced list would copy every parameter (its name and value) once more,
  // for every segment sent.
  std::vector<db::Parameter> params;
  params.reserve(15);
  params.push_back(Text("p_del", 10, segment.Last ? "1" : "0"));
  // 20, not 10: a 64-bit serial has up to 19 digits and a sign.
  params.push_back(Text("p_serial", 20, std::to_string(segment.Serial)));
  params.push_back(Text("p_sendserial", 10, "0"));
  params.push_back(Number("p_order", 10, segment.Order));
  params.push_back(CutText("p_content", kContentSize, segment.Content));
  params.push_back(CutText("p_user", kUserSize, segment.User));
  params.push_back(Number("p_serialmode", 10, 0));
  params.push_back(Number("p_serialresidual", 10, 0));
  params.push_back(Number("p_spseqint", 10, 0));
  params.push_back(CutText("p_spseqstr", 100, ok ? segment.Result.Reference : std::string()));
  params.push_back(CutText("p_adcontent", kAdvertSize, segment.AdvertText));
  params.push_back(Number("p_splitcount", 10, segment.SplitCount));
  params.push_back(Text("p_spstatus", 10, ok ? "0" : "1"));
  params.push_back(CutText("p_casue", 200, ok ? std::string() : segment.Result.Cause));
  params.push_back(Text("p_sprptcode", 50, ok ? kWaitingReportCode : ""));
  return params;
}

std::string ArchiveCuts(const ArchivedSegment& segment) {
  std::string cuts;
  NoteCut(cuts, "p_content", segment.Content, kContentSize);
  NoteCut(cuts, "p_user", segment.User, kUserSize);
  NoteCut(cuts, "p_adcontent", segment.AdvertText, kAdvertSize);
  return cuts;
}

}  // namespace sptavrel
