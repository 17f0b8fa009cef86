// The archive record of one segment (pkg_sms_send.sendArchive): what the worker sent and what
// became of it, as one call's parameters or as a row of an archive window's arrays
// (pkg_sms_send.sendArchiveWindow). Pure: they build the parameters, the archiver binds them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/db.h"
#include "src/contracts/outcome.h"

namespace sptavrel {

// One segment's outcome, as archived.
struct ArchivedSegment {
  bool Last = false;  // the message's last segment: the queue row goes with it
  int64_t Serial = 0;
  int32_t Order = 0;    // 1 to n
  std::string Content;  // the submitted text, apostrophes doubled
  std::string User;
  Outcome Result;  // accepted (with its reference) or not (with its cause)
  std::string AdvertText;
  int32_t SplitCount = 1;
};

// The record's fields in sendArchive's order, with their types and declared sizes.
struct ArchiveField {
  const char* Name;
  db::DataType Type;
  int Size;
};
inline constexpr size_t kArchiveFieldCount = 15;
extern const std::array<ArchiveField, kArchiveFieldCount> kArchiveFields;

// The record's values, in the fields' order. Every text is cut at a character boundary to the
// declared size of its field (a long message's text, a long login name, an advert, the gateway's
// reference and cause), so no value can cost a submitted segment its archive record.
using ArchiveValues = std::array<std::string, kArchiveFieldCount>;
ArchiveValues ArchiveValuesOf(const ArchivedSegment& segment);

// sendArchive parameters in their order.
std::vector<db::Parameter> SendArchiveParams(const ArchivedSegment& segment);

// A window's records as sendArchiveWindow's parameters: one array per field, a row per record.
// Each row's values go straight into the arrays, with no parameter list of its own between.
class ArchiveColumns {
 public:
  explicit ArchiveColumns(size_t rows);  // the arrays, with room for `rows` rows
  void Add(const ArchivedSegment& segment);
  std::vector<db::Parameter> Take() { return std::move(columns_); }

 private:
  std::vector<db::Parameter> columns_;
};
// A segment's text as its archive record keeps it: cut to the record's field.
std::string ArchivedContent(std::string_view content);
// What SendArchiveParams cuts of the segment's own texts, as "p_content 2100 > 2000, ..."; empty
// when everything fits.
std::string ArchiveCuts(const ArchivedSegment& segment);

}  // namespace sptavrel
