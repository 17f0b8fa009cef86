// Parameters of the two procedures a send worker calls: the fetch of its batch
// (pkg_sms_send.getUnsendSms) and the archive record of one submitted segment
// (pkg_sms_send.sendArchive). Pure functions: they build the lists, the caller binds them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/db.h"
#include "src/contracts/host_database.h"

namespace sptavrel {

// What a worker asks its fetch for.
struct FetchRequest {
  int32_t PipeNo = 0;
  int32_t ThreadNo = 0;
  std::string ClientIp;
  std::string CarrierList;  // "0,1,2," style
  int32_t RowCount = 0;     // FetchMaxCnt of the pipe at the time of the fetch
};

// One segment's outcome, as archived.
struct ArchivedSegment {
  bool Last = false;  // the message's last segment: the queue row goes with it
  int64_t Serial = 0;
  int32_t Order = 0;    // 1 to n
  std::string Content;  // the submitted text, apostrophes doubled
  std::string User;
  bool Accepted = false;
  std::string Reply;        // the gateway's reply; for a call that failed, the failure's text
  bool CallFailed = false;  // no reply at all: the failure's text is the whole cause
  std::string AdvertText;
  int32_t SplitCount = 1;
};

// getUnsendSms parameters in their order.
std::vector<db::Parameter> UnsendSmsParams(const FetchRequest& request);

// sendArchive parameters in their order. Every text is cut at a character boundary to the
// declared size of its parameter (a long message's text, a long login name, an advert, the
// gateway's reference and cause), so no value can cost a submitted segment its archive record.
std::vector<db::Parameter> SendArchiveParams(const ArchivedSegment& segment);
// A segment's text as its archive record keeps it: cut to the record's field.
std::string ArchivedContent(std::string_view content);
// What SendArchiveParams cuts of the segment's own texts, as "p_content 2100 > 2000, ..."; empty
// when everything fits.
std::string ArchiveCuts(const ArchivedSegment& segment);

// Clears the procedure's parameters and creates `params` anew, in order.
void BindParams(db::StoredProc& proc, const std::vector<db::Parameter>& params);

}  // namespace sptavrel
