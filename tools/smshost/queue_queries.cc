/*
 * Runs the host's SQL on the queue (tsms_send), the archive (tsms_sent) and the recorded accounts.
 * Single numbers go through Count, which reads a column named n; counts grouped by child pipe go
 * through ForEachPipe, which reads a column named pipe and adds to the caller's map. Because the
 * queue and archive counts fill different fields of PipeCounts, one map can be passed through
 * both. Lists of values travel as Postgres array literals, each bound as a single parameter.
 */
#include "tools/smshost/queue_queries.h"

#include <algorithm>

#include "platform/text/text.h"
#include "src/content/content.h"

namespace sptavrel::host {
namespace {

// 2500 messages go as 1000, 1000 and 500 rows, and `progress` is called with 1000, 2000 and 2500.
constexpr size_t kBatchRows = 1000;

// Text that does not parse as a number counts as 0 instead of raising an error.
int64_t AsInt(const std::string& s) { return text::ParseInt64(s).value_or(0); }

// The statement has to name its result n. This also serves an INSERT with RETURNING ... AS n,
// which is how EnqueueMessage gets the new serial. No row gives 0.
int64_t Count(db::Query& q) {
  q.Open();
  int64_t n = q.IsEmpty() ? 0 : AsInt(q.FieldAsString("n"));
  q.Close();
  return n;
}

int64_t Count(db::Connection& db, const std::string& sql, std::vector<std::string> params = {}) {
  db::Query q(&db);
  q.SetSQL(sql);
  for (auto& p : params) q.AddParameter(std::move(p));
  return Count(q);
}

// The values 0 and 2 give {0,2}. An empty list gives {}, which is a valid array that matches
// nothing.
std::string IntArray(const std::vector<int>& values) {
  std::string out = "{";
  for (size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + std::to_string(values[i]);
  return out + "}";
}

// A text[] literal: every element quoted, its quotes and backslashes escaped.
std::string TextArray(const std::vector<std::string>& values) {
  std::string out = "{";
  for (size_t i = 0; i < values.size(); ++i) {
    // Quoting every element keeps a comma, an empty text or the word NULL as plain text.
    out += i ? ",\"" : "\"";
    for (char c : values[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

// Rows of `q` by child pipe: `fill` takes the row and the pipe's counts.
void ForEachPipe(db::Query& q, CountsByPipe& out,
                 const std::function<void(db::Query&, PipeCounts&)>& fill) {
  q.Open();
  // The first row of a pipe creates its entry with all counts 0. A pipe without rows gets no entry
  // here, so readers of the map must allow for a missing key.
  for (; !q.Eof(); q.Next()) fill(q, out[static_cast<int32_t>(AsInt(q.FieldAsString("pipe")))]);
  q.Close();
}

// The (pipe, carrier) pairs the sending pipes take; unknown carriers (3) go to any of them.
void RoutablePairs(const std::vector<SendingPipe>& sending, std::vector<int>& pipes,
                   std::vector<int>& carriers) {
  // Pipe 5 with carriers 0 and 2 adds 5, 5, 5 to `pipes` and 0, 2, 3 to `carriers`. Both lists
  // must grow together, since the query pairs them by position. A pipe without carriers adds
  // nothing, not even the pair for unknown carriers.
  for (const SendingPipe& p : sending) {
    if (p.Carriers.empty()) continue;
    for (int c : p.Carriers) pipes.push_back(p.PipeNo), carriers.push_back(c);
    pipes.push_back(p.PipeNo), carriers.push_back(3);
  }
}

}  // namespace

int64_t EnqueueMessage(db::Connection& db, const TContentSettings& content, int32_t pipe_no,
                       const QueuedMessage& message) {
  std::string mobile = text::Trim(message.Mobile);
  // The carrier is found from the trimmed number, which is also the one stored.
  int carrier = GetMobileType(content, mobile);
  db::Query q(&db);
  q.SetSQL(
      "INSERT INTO tsms_send (l_pipe, l_childpipe, c_mobile, c_content, c_addadvert, l_carrier) "
      "VALUES ($1::integer, $2::integer, $3, $4, $5, $6::smallint) RETURNING l_serialno AS n");
  q.AddParameter(kChannelPipe);
  q.AddParameter(std::to_string(pipe_no));
  q.AddParameter(mobile);
  q.AddParameter(message.Text);
  q.AddParameter(message.Advert ? "1" : "0");
  q.AddParameter(std::to_string(carrier));
  return Count(q);
}

void EnqueueMessages(db::Connection& db, const TContentSettings& content, int32_t pipe_no,
                     const std::vector<QueuedMessage>& messages,
                     const std::function<void(size_t)>& progress) {
  db::Query q(&db);
  for (size_t begin = 0; begin < messages.size(); begin += kBatchRows) {
    size_t end = std::min(messages.size(), begin + kBatchRows);
    std::vector<std::string> mobiles, texts, adverts;
    std::vector<int> carriers;
    for (size_t i = begin; i < end; ++i) {
      mobiles.push_back(text::Trim(messages[i].Mobile));
      texts.push_back(messages[i].Text);
      adverts.push_back(messages[i].Advert ? "1" : "0");
      carriers.push_back(GetMobileType(content, mobiles.back()));
    }
    // unnest lines the four arrays up by position, so each must hold one element per message of
    // the batch. ORDER BY n inserts the rows in the order of `messages`.
    q.SetSQL(
        "INSERT INTO tsms_send (l_pipe, l_childpipe, c_mobile, c_content, c_addadvert, "
        "l_carrier) SELECT $1::integer, $2::integer, m, t, a, c "
        "FROM unnest($3::text[], $4::text[], $5::text[], $6::smallint[]) "
        "WITH ORDINALITY AS r(m, t, a, c, n) ORDER BY n");
    q.AddParameter(kChannelPipe);
    q.AddParameter(std::to_string(pipe_no));
    q.AddParameter(TextArray(mobiles));
    q.AddParameter(TextArray(texts));
    q.AddParameter(TextArray(adverts));
    q.AddParameter(IntArray(carriers));
    q.Execute();
    progress(end);
  }
}

void AddQueueCounts(db::Connection& db, const std::vector<SendingPipe>& sending,
                    CountsByPipe& out) {
  std::vector<int> pipes, carriers;
  RoutablePairs(sending, pipes, carriers);
  db::Query q(&db);
  // A stranded row is counted as neither held nor unroutable, but a held row can be unroutable as
  // well, so the parts need not add up to queued. A lease that has run out no longer counts as
  // held. When no pipe sends, both arrays are empty and every row that is not stranded is
  // unroutable.
  q.SetSQL(
      "SELECT s.l_childpipe AS pipe, count(*) AS queued, "
      "count(*) FILTER (WHERE s.d_leaseuntil > now() AND s.d_stranded IS NULL) AS held, "
      "count(*) FILTER (WHERE s.d_stranded IS NOT NULL) AS stranded, "
      "count(*) FILTER (WHERE s.d_stranded IS NULL AND NOT EXISTS ("
      "  SELECT 1 FROM unnest($2::integer[], $3::smallint[]) AS r(p, c) "
      "   WHERE r.p = s.l_childpipe AND r.c = s.l_carrier)) AS unroutable "
      "FROM tsms_send s WHERE s.l_pipe = $1::integer GROUP BY s.l_childpipe");
  q.AddParameter(kChannelPipe);
  q.AddParameter(IntArray(pipes));
  q.AddParameter(IntArray(carriers));
  ForEachPipe(q, out, [](db::Query& r, PipeCounts& c) {
    c.Queued = AsInt(r.FieldAsString("queued"));
    c.Leased = AsInt(r.FieldAsString("held"));
    c.Stranded = AsInt(r.FieldAsString("stranded"));
    c.Unroutable = AsInt(r.FieldAsString("unroutable"));
  });
}

void AddArchiveCounts(db::Connection& db, int64_t after_serial, CountsByPipe& out) {
  db::Query q(&db);
  // The comparison is strict: given an earlier result of LastArchiveSerial, this counts only rows
  // with higher serials. An empty report code means failure only together with c_spstatus '1'.
  q.SetSQL(
      "SELECT l_childpipe AS pipe, count(*) AS sent, "
      "count(*) FILTER (WHERE c_sprptcode = $2) AS waiting, "
      "count(*) FILTER (WHERE c_sprptcode = 'DELIVRD') AS delivered, "
      "count(*) FILTER (WHERE c_sprptcode = 'UNDELIV' "
      "  OR (c_sprptcode = '' AND c_spstatus = '1')) AS failed "
      "FROM tsms_sent WHERE l_pipe = $1::integer AND l_sendserial > $3::bigint "
      "GROUP BY l_childpipe");
  q.AddParameter(kChannelPipe);
  q.AddParameter(kWaitingReportCode);
  q.AddParameter(std::to_string(after_serial));
  ForEachPipe(q, out, [](db::Query& r, PipeCounts& c) {
    c.Sent = AsInt(r.FieldAsString("sent"));
    c.Waiting = AsInt(r.FieldAsString("waiting"));
    c.Delivered = AsInt(r.FieldAsString("delivered"));
    c.Failed = AsInt(r.FieldAsString("failed"));
  });
}

void AddAccountRecords(db::Connection& db, AccountsByPipe& out) {
  db::Query q(&db);
  q.SetSQL(
      "SELECT l_childpipe AS pipe, c_balance, "
      "coalesce(to_char(d_checked, 'YYYY-MM-DD\"T\"HH24:MI:SSTZH:TZM'), '') AS checked, "
      "CASE WHEN b_held THEN '1' ELSE '0' END AS held, c_cause, "
      "coalesce(to_char(d_gatewayaway, 'YYYY-MM-DD\"T\"HH24:MI:SSTZH:TZM'), '') AS away, "
      "c_gatewaycause FROM tsms_pipe_account");
  try {
    q.Open();
  } catch (const db::DbError& e) {
    // 42P01 is Postgres's code for an undefined table; any other error goes on to the caller.
    // Within a transaction, Postgres refuses further statements after such an error, even though
    // it is swallowed here.
    if (e.SqlState() == "42P01") return;  // loaded before the table existed: nothing recorded
    throw;
  }
  for (; !q.Eof(); q.Next()) {
    AccountRecord& a = out[static_cast<int32_t>(AsInt(q.FieldAsString("pipe")))];
    a.Balance = q.FieldAsString("c_balance");
    a.Checked = q.FieldAsString("checked");
    a.Held = q.FieldAsString("held") == "1";
    a.Cause = q.FieldAsString("c_cause");
    a.GatewayAwaySince = q.FieldAsString("away");
    a.GatewayCause = q.FieldAsString("c_gatewaycause");
  }
  q.Close();
}

// Each statement sets one field and leaves the others alone. A pipe whose rows are gone is not
// reset to 0, so a new reading needs a fresh map.
void AddQueueDepthAndWaiting(db::Connection& db, CountsByPipe& out) {
  db::Query q(&db);
  q.SetSQL(
      "SELECT l_childpipe AS pipe, count(*) AS n FROM tsms_send WHERE l_pipe = $1::integer "
      "GROUP BY l_childpipe");
  q.AddParameter(kChannelPipe);
  ForEachPipe(q, out, [](db::Query& r, PipeCounts& c) { c.Queued = AsInt(r.FieldAsString("n")); });
  q.SetSQL(
      "SELECT l_childpipe AS pipe, count(*) AS n FROM tsms_sent WHERE l_pipe = $1::integer "
      "AND c_sprptcode = $2 GROUP BY l_childpipe");
  q.AddParameter(kChannelPipe);
  q.AddParameter(kWaitingReportCode);
  ForEachPipe(q, out, [](db::Query& r, PipeCounts& c) { c.Waiting = AsInt(r.FieldAsString("n")); });
}

std::vector<std::string> WorkerSessionNames(db::Connection& db) {
  db::Query q(&db);
  // pg_stat_activity covers the whole server, hence the test on the database. The blank in the
  // pattern is part of it: a session named just "sptavrel" is not matched.
  q.SetSQL(
      "SELECT application_name AS name FROM pg_stat_activity "
      "WHERE datname = current_database() AND application_name LIKE 'sptavrel %'");
  q.Open();
  std::vector<std::string> names;
  for (; !q.Eof(); q.Next()) names.push_back(q.FieldAsString("name"));
  q.Close();
  return names;
}

std::vector<StrandedMessage> StrandedMessages(db::Connection& db, int limit, int64_t& total) {
  // Counted separately because the list is cut off: with 30 stranded messages and a limit of 10,
  // `total` is 30 and 10 are returned. Rows can change between the two statements.
  total = Count(db,
                "SELECT count(*) AS n FROM tsms_send WHERE l_pipe = $1::integer "
                "AND d_stranded IS NOT NULL",
                {kChannelPipe});
  db::Query q(&db);
  q.SetSQL(
      "SELECT l_childpipe AS pipe, l_serialno AS serial, "
      "to_char(d_stranded, 'YYYY-MM-DD\"T\"HH24:MI:SSTZH:TZM') AS since, c_strandcause "
      "FROM tsms_send WHERE l_pipe = $1::integer AND d_stranded IS NOT NULL "
      "ORDER BY d_stranded, l_serialno LIMIT $2::integer");
  q.AddParameter(kChannelPipe);
  q.AddParameter(std::to_string(limit));
  q.Open();
  std::vector<StrandedMessage> out;
  for (; !q.Eof(); q.Next())
    out.push_back({static_cast<int32_t>(AsInt(q.FieldAsString("pipe"))),
                   AsInt(q.FieldAsString("serial")), q.FieldAsString("since"),
                   q.FieldAsString("c_strandcause")});
  q.Close();
  return out;
}

int64_t LastArchiveSerial(db::Connection& db) {
  // Taken over the whole archive, without the channel filter of the counts. max gives NULL for an
  // empty table, which coalesce turns into 0.
  return Count(db, "SELECT coalesce(max(l_sendserial), 0) AS n FROM tsms_sent");
}

int64_t TakeableRows(db::Connection& db, const std::vector<SendingPipe>& pipes) {
  int64_t total = 0;
  for (const SendingPipe& p : pipes) {
    if (p.Carriers.empty()) continue;  // such a pipe takes nothing, not even unknown carriers
    // The inner LIMIT 1 makes each count 0 or 1, so a pipe with 500 rows adds 1. Leased rows are
    // included, so a message a worker still holds keeps the queue from looking drained.
    total += Count(db,
                   "SELECT count(*) AS n FROM (SELECT 1 FROM tsms_send WHERE l_pipe = $1::integer "
                   "AND l_childpipe = $2::integer AND d_stranded IS NULL "
                   "AND (l_carrier = ANY($3::smallint[]) OR l_carrier = 3) LIMIT 1) q",
                   {kChannelPipe, std::to_string(p.PipeNo), IntArray(p.Carriers)});
  }
  return total;
}

int64_t WaitingSegments(db::Connection& db, int32_t in_day) {
  // With in_day 7, a segment sent eight days ago no longer counts although it still waits, so a
  // report that never arrives cannot hold up the drained test for good.
  return Count(db,
               "SELECT count(*) AS n FROM (SELECT 1 FROM tsms_sent WHERE l_pipe = $1::integer "
               "AND c_sprptcode = $2 "
               "AND d_senddate >= localtimestamp - make_interval(days => $3::integer) LIMIT 1) q",
               {kChannelPipe, kWaitingReportCode, std::to_string(in_day)});
}

}  // namespace sptavrel::host
