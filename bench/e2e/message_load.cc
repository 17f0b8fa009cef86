/*
 * Builds the rows of a benchmark queue in memory and hands them to PostgreSQL as array parameters
 * of one INSERT. The message number n alone decides the mobile number, the text and the pipe, so
 * two loads of the same plan queue the same messages in the same order. Held rows carry kHolder as
 * their holder address, and ReleaseHeldRows finds them again by that address. SeedOtherPipe fills
 * the queue and the archive with rows of another child pipe, and QueryNumber reads single numbers
 * back.
 */
#include "bench/e2e/message_load.h"

#include <cstdio>

#include "platform/text/text.h"
#include "src/content/content.h"

namespace sptavrel::e2e {
namespace {

// LoadQueue writes this into c_holderip and ReleaseHeldRows matches on it, so both must use the
// same value or the release frees nothing.
constexpr const char* kHolder = "e2e-held";

// A PostgreSQL array literal of texts, every element quoted.
class TextArray {
 public:
  void Add(std::string_view value) {
    // out_ starts as the opening brace alone, so size 1 means no element yet and no comma is due.
    // Adding a and then b gives {"a","b"} from Text().
    out_ += out_.size() > 1 ? ",\"" : "\"";
    for (char c : value) {
      // Quote and backslash are the two characters with a meaning inside a quoted array element;
      // unescaped, they would end or alter the text.
      if (c == '"' || c == '\\') out_ += '\\';
      out_ += c;
    }
    out_ += '"';
  }
  std::string Text() const { return out_ + "}"; }

 private:
  std::string out_ = "{";
};

}  // namespace

// The three prefix lists together hold all eight prefixes MessageMobile deals out, so a prefix
// added there needs a place here as well.
TContentSettings BenchContentSettings() {
  TContentSettings s;
  s.SegmentLength = 70;
  s.ExactCut = false;
  s.Numbering = true;
  s.NumberingPattern = u"(m/n)";
  s.MobilePrefixes = "134,135,136,137,138,139,150,151,152,157,158,159,182,183,187,188";
  s.UnicomPrefixes = "130,131,132,155,156,185,186";
  s.TelecomPrefixes = "133,153,177,180,181,189";
  return s;
}

// Eleven digits: a prefix chosen by n % 8, then the last eight digits of n padded with zeros. For
// n = 20001 the remainder is 1, which gives 13000020001. A negative n would index before the
// array.
std::string MessageMobile(int64_t n) {
  static const char* const kPrefixes[] = {"138", "130", "133", "150", "186", "189", "158", "155"};
  char mobile[32];
  std::snprintf(mobile, sizeof mobile, "%s%08lld", kPrefixes[n % 8],
                static_cast<long long>(n % 100000000));
  return mobile;
}

std::string MessageText(int64_t n) {
  const std::string number = std::to_string(n);
  // Multiples of ten stop here, so of ten numbers in a row one is long, four are short Chinese
  // (ending in 2, 4, 6 or 8) and five are English.
  if (n % 10 == 0) {
    return "【会员通知】尊敬的会员您好，您本季度的积分已经到账，可以在会员中心兑换礼品或者抵扣话费"
           "。"
           "积分有效期至今年年底，逾期将自动清零，请及时使用。第" +
           number + "号通知，详询客服。";
  }
  return ShortMessageText(n);
}

std::string ShortMessageText(int64_t n) {
  const std::string number = std::to_string(n);
  if (n % 2 == 0) return "您的验证码是" + number + "，五分钟内有效，请勿告诉他人。";
  return "Your code is " + number + "; it expires in five minutes.";
}

void LoadQueue(db::Connection& db, const TContentSettings& content, const QueuePlan& plan) {
  TextArray mobiles, texts;
  std::string pipes = "{", carriers = "{";
  // The four arrays grow in step, one element per message; unnest would fill a shorter one up with
  // NULLs.
  for (int64_t n = 1; n <= plan.Messages; ++n) {
    const std::string mobile = MessageMobile(n);
    mobiles.Add(mobile);
    texts.Add(plan.OneSegment ? ShortMessageText(n) : MessageText(n));
    const char* sep = n > 1 ? "," : "";
    // Pipes count from 1: with three pipes, messages 1 to 4 go to pipes 1, 2, 3 and 1. Pipes must
    // not be 0, as it is the divisor.
    pipes += sep + std::to_string((n - 1) % plan.Pipes + 1);
    carriers += sep + std::to_string(GetMobileType(content, mobile));
  }
  db::Query q(&db);
  // DO UPDATE rather than DO NOTHING, because RETURNING yields l_holderid for an existing holder
  // only when its row is updated. The ordinality column and ORDER BY m.n insert the rows in
  // message order.
  q.SetSQL(
      "WITH held AS (INSERT INTO tsms_holder (c_clientip, c_childpipe, c_threadno, c_instance) "
      "SELECT $5::text, '0', '0', 'e2e' WHERE $5::text <> '' "
      "ON CONFLICT ON CONSTRAINT tsms_holder_uq DO UPDATE SET c_instance = 'e2e' "
      "RETURNING l_holderid) "
      "INSERT INTO tsms_send (l_pipe, l_childpipe, c_mobile, c_content, c_addadvert, l_carrier, "
      "l_holder, c_holderip, c_holderpipe, c_holderthread, d_leaseuntil) "
      "SELECT 44, m.pipe, m.mobile, m.content, '0', m.carrier, (SELECT l_holderid FROM held), "
      "$5::text, $6::text, $6::text, "
      "CASE WHEN $5::text = '' THEN NULL ELSE now() + interval '1 day' END "
      "FROM unnest($1::integer[], $2::text[], $3::text[], $4::smallint[]) "
      "WITH ORDINALITY AS m(pipe, mobile, content, carrier, n) ORDER BY m.n");
  q.AddParameter(pipes + "}");
  q.AddParameter(mobiles.Text());
  q.AddParameter(texts.Text());
  q.AddParameter(carriers + "}");
  q.AddParameter(plan.Held ? kHolder : "");
  q.AddParameter(plan.Held ? "0" : "");
  q.Execute();
}

void SeedOtherPipe(db::Connection& db, int64_t archived, int64_t queued) {
  db::Query q(&db);
  if (archived > 0) {
    q.SetSQL(
        "INSERT INTO tsms_sent (l_serialno, l_order, l_pipe, l_childpipe, c_mobile, c_content, "
        "c_spseq1, c_spstatus, c_sprptcode, d_senddate) "
        "SELECT 900000000000 + g, 1, 44, " +
        std::to_string(kOtherPipe) +
        ", '13700000000', 'archived before', 'OLD' || g, '0', "
        "'DELIVRD', localtimestamp - interval '30 days' FROM generate_series(1, $1::bigint) g");
    q.AddParameter(std::to_string(archived));
    q.Execute();
    // A database that holds that much has long been vacuumed and analysed, and its load is on
    // disk: the run measures the archive's size, not autovacuum and a checkpoint catching up.
    for (const char* sql :
         {"VACUUM (ANALYZE) tsms_sent", "VACUUM (ANALYZE) tsms_send", "CHECKPOINT"}) {
      // PostgreSQL refuses VACUUM inside a transaction block, so each statement is executed by
      // itself and the caller must not have a transaction open on db.
      q.SetSQL(sql);
      q.Execute();
    }
  }
  // The other pipe's campaign comes after the last ANALYZE: the statistics still say the queue
  // is empty while it holds these rows, as when a campaign is loaded between two autovacuums.
  if (queued > 0) {
    q.SetSQL(
        "INSERT INTO tsms_send (l_pipe, l_childpipe, c_mobile, c_content, l_carrier) "
        "SELECT 44, " +
        std::to_string(kOtherPipe) +
        ", '13600000000', 'queued for another pipe', 0 "
        "FROM generate_series(1, $1::bigint)");
    q.AddParameter(std::to_string(queued));
    q.Execute();
  }
}

// One UPDATE clears the holder and the lease of every held row, so they become free together at
// its commit. RETURNING 1 yields a row per update for the count, and a second call finds no rows
// and returns 0.
int64_t ReleaseHeldRows(db::Connection& db) {
  return QueryNumber(db,
                     "WITH freed AS (UPDATE tsms_send SET l_holder = NULL, c_holderip = '', "
                     "c_holderpipe = '', c_holderthread = '', d_leaseuntil = NULL "
                     "WHERE c_holderip = $1 RETURNING 1) "
                     "SELECT count(*) AS n FROM freed",
                     {kHolder});
}

int64_t QueryNumber(db::Connection& db, const std::string& sql,
                    const std::vector<std::string>& params) {
  db::Query q(&db);
  q.SetSQL(sql);
  for (const std::string& p : params) q.AddParameter(p);
  q.Open();
  // Text that is not a number also ends as 0, so a caller cannot tell it from a real 0 or from a
  // missing row.
  int64_t n = q.IsEmpty() ? 0 : text::ParseInt64(q.FieldAsString("n")).value_or(0);
  q.Close();
  return n;
}

}  // namespace sptavrel::e2e
