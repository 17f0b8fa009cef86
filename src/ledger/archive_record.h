// The archive record of one segment (pkg_sms_send.sendArchive): what the worker sent and what
// became of it. Pure functions: they build the parameter list, the archiver binds it.
#pragma once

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

// sendArchive parameters in their order. Every text is cut at a character boundary to the
// declared size of its parameter (a long message's text, a long login name, an advert, the
// gateway's reference and cause), so no value can cost a submitted segment its archive record.
std::vector<db::Parameter> SendArchiveParams(const ArchivedSegment& segment);
// A segment's text as its archive record keeps it: cut to the record's field.
std::string ArchivedContent(std::string_view content);
// What SendArchiveParams cuts of the segment's own texts, as "p_content 2100 > 2000, ..."; empty
// when everything fits.
std::string ArchiveCuts(const ArchivedSegment& segment);

}  // namespace sptavrel
