#include "tools/smshost/queue_queries.h"

#include "platform/text/text.h"
#include "src/content/content.h"

namespace sptavrel::host {
namespace {

int64_t Count(db::Query& q) {
  q.Open();
  int64_t n = q.IsEmpty() ? 0 : text::ParseInt64(q.FieldAsString("n")).value_or(0);
  q.Close();
  return n;
}

int64_t Count(db::Connection& db, const std::string& sql, std::vector<std::string> params = {}) {
  db::Query q(&db);
  q.SetSQL(sql);
  for (auto& p : params) q.AddParameter(std::move(p));
  return Count(q);
}

std::string IntArray(const std::vector<int>& values) {
  std::string out = "{";
  for (size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + std::to_string(values[i]);
  return out + "}";
}

}  // namespace

int64_t EnqueueMessage(db::Connection& db, const TContentSettings& content,
                       const QueuedMessage& message) {
  std::string mobile = text::Trim(message.Mobile);
  int carrier = GetMobileType(content, mobile);
  db::Query q(&db);
  q.SetSQL(
      "INSERT INTO tsms_send (l_pipe, l_childpipe, c_mobile, c_content, c_addadvert, l_carrier) "
      "VALUES ($1::integer, $2::integer, $3, $4, $5, $6::smallint) RETURNING l_serialno AS n");
  q.AddParameter(kChannelPipe);
  q.AddParameter(std::to_string(message.PipeNo));
  q.AddParameter(mobile);
  q.AddParameter(message.Text);
  q.AddParameter(message.Advert ? "1" : "0");
  q.AddParameter(std::to_string(carrier));
  return Count(q);
}

QueueStats ReadStats(db::Connection& db) {
  QueueStats s;
  const std::string pipe = kChannelPipe;
  s.Queued = Count(db, "SELECT count(*) AS n FROM tsms_send WHERE l_pipe = $1::integer", {pipe});
  const std::string sent = "SELECT count(*) AS n FROM tsms_sent WHERE l_pipe = $1::integer";
  s.Sent = Count(db, sent, {pipe});
  s.Waiting = Count(db, sent + " AND c_sprptcode = $2", {pipe, kWaitingReportCode});
  s.Delivered = Count(db, sent + " AND c_sprptcode = 'DELIVRD'", {pipe});
  s.Undelivered = Count(db, sent + " AND c_sprptcode = 'UNDELIV'", {pipe});
  s.Rejected = Count(db, sent + " AND c_sprptcode = '' AND c_spstatus = '1'", {pipe});
  return s;
}

int64_t TakeableRows(db::Connection& db, const std::vector<SendingPipe>& pipes) {
  int64_t total = 0;
  for (const SendingPipe& p : pipes) {
    if (p.Carriers.empty()) continue;  // such a pipe takes nothing, not even unknown carriers
    total += Count(db,
                   "SELECT count(*) AS n FROM tsms_send WHERE l_pipe = $1::integer "
                   "AND l_childpipe = $2::integer AND d_stranded IS NULL "
                   "AND (l_carrier = ANY($3::smallint[]) OR l_carrier = 3)",
                   {kChannelPipe, std::to_string(p.PipeNo), IntArray(p.Carriers)});
  }
  return total;
}

int64_t WaitingSegments(db::Connection& db, int32_t in_day) {
  return Count(db,
               "SELECT count(*) AS n FROM tsms_sent WHERE l_pipe = $1::integer "
               "AND c_sprptcode = $2 "
               "AND d_senddate >= localtimestamp - make_interval(days => $3::integer)",
               {kChannelPipe, kWaitingReportCode, std::to_string(in_day)});
}

}  // namespace sptavrel::host
