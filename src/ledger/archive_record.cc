/*
 * Turns a segment's outcome into a row of texts and binds it either as the parameters of one call
 * or as one row across column arrays. Both forms pair values with fields by index alone, so
 * kArchiveFields and ArchiveValuesOf must keep the same order. ArchiveCuts looks at the segment
 * separately and reports which of its own texts are longer than their fields.
 */
#include "src/ledger/archive_record.h"

#include <string>
#include <utility>

#include "platform/text/text.h"
#include "src/common/db_params.h"
#include "src/contracts/host_database.h"

namespace sptavrel {
namespace {

// The field table, the cutting and the cut report share these three sizes. The other text sizes,
// such as 100 and 200, are written out both in the table and in ArchiveValuesOf and have to change
// together.
constexpr int kContentSize = 2000;
constexpr int kUserSize = 50;
constexpr int kAdvertSize = 4000;

// A value from outside that must fit its field rather than fail the whole record.
std::string Cut(std::string_view value, int size) {
  return text::CutToChars(value, static_cast<size_t>(size));
}

// The limit itself still fits: a user of 50 characters adds nothing, one of 51 adds "p_user 51 >
// 50", after a comma when an earlier field was noted.
void NoteCut(std::string& out, const char* name, const std::string& value, int size) {
  const size_t chars = text::CharCount(value);
  if (chars <= static_cast<size_t>(size)) return;
  if (!out.empty()) out += ", ";
  out += std::string(name) + " " + std::to_string(chars) + " > " + std::to_string(size);
}

}  // namespace

// Cuts as ArchiveValuesOf cuts p_content, so both give the same text.
std::string ArchivedContent(std::string_view content) { return Cut(content, kContentSize); }

const std::array<ArchiveField, kArchiveFieldCount> kArchiveFields = {{
    {"p_del", db::DataType::String, 10},
    // 20, not 10: a 64-bit serial has up to 19 digits and a sign.
    {"p_serial", db::DataType::String, 20},
    {"p_sendserial", db::DataType::String, 10},
    {"p_order", db::DataType::Integer, 10},
    {"p_content", db::DataType::String, kContentSize},
    {"p_user", db::DataType::String, kUserSize},
    {"p_serialmode", db::DataType::Integer, 10},
    {"p_serialresidual", db::DataType::Integer, 10},
    {"p_spseqint", db::DataType::Integer, 10},
    {"p_spseqstr", db::DataType::String, 100},
    {"p_adcontent", db::DataType::String, kAdvertSize},
    {"p_splitcount", db::DataType::Integer, 10},
    {"p_spstatus", db::DataType::String, 10},
    {"p_casue", db::DataType::String, 200},
    {"p_sprptcode", db::DataType::String, 50},
}};

// The outcome decides four fields: an accepted segment has its reference, status "0", no cause and
// the waiting report code; any other has no reference, status "1", its cause and no code. Numbers
// are passed as text, even for Integer fields.
ArchiveValues ArchiveValuesOf(const ArchivedSegment& segment) {
  const bool ok = segment.Result.Accepted();
  return {
      segment.Last ? "1" : "0",
      std::to_string(segment.Serial),
      "0",
      std::to_string(segment.Order),
      Cut(segment.Content, kContentSize),
      Cut(segment.User, kUserSize),
      "0",
      "0",
      "0",
      ok ? Cut(segment.Result.Reference, 100) : std::string(),
      Cut(segment.AdvertText, kAdvertSize),
      std::to_string(segment.SplitCount),
      ok ? "0" : "1",
      ok ? std::string() : Cut(segment.Result.Cause, 200),
      ok ? kWaitingReportCode : "",
  };
}

std::vector<db::Parameter> SendArchiveParams(const ArchivedSegment& segment) {
  ArchiveValues values = ArchiveValuesOf(segment);
  std::vector<db::Parameter> params;
  params.reserve(kArchiveFieldCount);
  for (size_t i = 0; i < kArchiveFieldCount; ++i) {
    const ArchiveField& field = kArchiveFields[i];
    params.push_back(InputParam(field.Name, field.Type, field.Size, std::move(values[i])));
  }
  return params;
}

ArchiveColumns::ArchiveColumns(size_t rows) {
  columns_.reserve(kArchiveFieldCount);
  for (const ArchiveField& field : kArchiveFields) {
    db::Parameter column =
        InputParam(field.Name,
                   field.Type == db::DataType::Integer ? db::DataType::IntegerArray
                                                       : db::DataType::StringArray,
                   field.Size, "");
    // The row count is only a reservation: adding more rows still works, at the cost of
    // reallocating.
    column.Elements.reserve(rows);
    columns_.push_back(std::move(column));
  }
}

// Every array grows by one value, so the same index in each array belongs to the same segment. Not
// to be called after Take, which moves the arrays out and leaves nothing to index.
void ArchiveColumns::Add(const ArchivedSegment& segment) {
  ArchiveValues values = ArchiveValuesOf(segment);
  for (size_t i = 0; i < kArchiveFieldCount; ++i)
    columns_[i].Elements.push_back(std::move(values[i]));
}

std::string ArchiveCuts(const ArchivedSegment& segment) {
  std::string cuts;
  NoteCut(cuts, "p_content", segment.Content, kContentSize);
  NoteCut(cuts, "p_user", segment.User, kUserSize);
  NoteCut(cuts, "p_adcontent", segment.AdvertText, kAdvertSize);
  return cuts;
}

}  // namespace sptavrel
