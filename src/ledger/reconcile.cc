#include "src/ledger/reconcile.h"

#include <set>

#include "platform/text/text.h"
#include "src/common/db_params.h"
#include "src/common/db_retry.h"
#include "src/common/service_log.h"
#include "src/ledger/archive_record.h"
#include "src/ledger/journal_position.h"
#include "src/ledger/journal_replay.h"
#include "src/ledger/segment_archiver.h"

namespace sptavrel {
namespace {

// Some 150 kB of list text a call: a page the server reads at once.
constexpr size_t kKeysPerCall = 10000;

void AskPiece(db::Connection& connection, const std::vector<SubmissionKey>& keys, size_t from,
              size_t to, std::vector<SubmissionKey>& missing) {
  std::string serials, orders;
  for (size_t i = from; i < to; ++i) {
    serials += (i > from ? "," : "") + std::to_string(keys[i].Serial);
    orders += (i > from ? "," : "") + std::to_string(keys[i].Order);
  }
  db::StoredProc proc(&connection, "pkg_sms_send.missingArchived");
  proc.CreateParameter("p_serials", db::DataType::String, 0, serials);
  proc.CreateParameter("p_orders", db::DataType::String, 0, orders);
  proc.Open();
  for (; !proc.Eof(); proc.Next()) {
    const std::optional<int64_t> serial = text::ParseInt64(proc.FieldAsString("l_serialno"));
    const std::optional<int32_t> order = text::ParseInt32(proc.FieldAsString("l_order"));
    if (serial && order) missing.push_back({*serial, *order});
  }
  proc.Close();
}

constexpr char kReArchive[] = "pkg_sms_send.reArchive";

std::vector<db::Parameter> ReArchiveParams(const SettledSubmission& s) {
  std::vector<db::Parameter> params = SendArchiveParams(ArchivedFrom(s.Begin, s.Reply.Result));
  params.push_back(
      InputParam("p_childpipe", db::DataType::String, 11, std::to_string(s.Begin.PipeNo)));
  params.push_back(
      InputParam("p_mobile", db::DataType::String, 32, text::CutToChars(s.Begin.Mobile, 32)));
  return params;
}

// Every record in one transaction, sent in one exchange: the rows the queue lost to the failover
// are locked from its first statement on, so another host's fetch skips them, and they are
// settled in one commit instead of one each while that host fetches. False when anything of it
// failed: nothing of it is committed then.
bool ArchiveAllAtOnce(const std::vector<SettledSubmission>& records, const ReconcileContext& ctx) {
  db::Batch batch(ctx.Connection);
  try {
    batch.AddStatement("BEGIN");
    for (const SettledSubmission& s : records) batch.AddCall(kReArchive, ReArchiveParams(s));
    batch.AddStatement("COMMIT");
    batch.Run();
    return true;
  } catch (const std::exception&) {
    db::RollBackOrClose(*ctx.Connection);
    return false;
  }
}

enum class Again { Archived, Others, Refused };

// One record made again: Others when another sender's record of the segment is there, Refused
// when the database will not take it (told, either of them).
Again ArchiveAgain(const SettledSubmission& s, const ReconcileContext& ctx, Env& env) {
  const ArchivedSegment segment = ArchivedFrom(s.Begin, s.Reply.Result);
  const std::vector<db::Parameter> params = ReArchiveParams(s);
  db::StoredProc proc(ctx.Connection, kReArchive);
  try {
    const bool made = UntilAnswered(
        *ctx.Reconnector,
        [&] {
          proc.Close();
          BindParams(proc, params);
          proc.ExecProc();
        },
        [&](const std::string& why) {
          LogError(ctx.Log,
                   Format("Tavrel通道%d短信发送线程%d客服数据库连接断开：%s", ctx.PipeNo,
                          ctx.WorkerNo, why.c_str()),
                   env);
        });
    if (!made) throw db::DbError("a stop came while the archive was checked");
    return Again::Archived;
  } catch (const std::exception& e) {
    const DbFailure failure = ClassifyDbFailure(e);
    if (failure == DbFailure::Refused) {
      // Kept, it would stop every fetch of the worker at every reconnection; its queue row, back
      // as if never sent, must not go out again.
      SegmentArchiver::StrandOn(ctx.Connection, s.Begin.Key.Serial,
                                std::string("archive refused: ") + e.what());
      LogError(ctx.Log,
               Format("Tavrel通道%d短信发送线程%d the database refuses the archive record of "
                      "segment %d of message %lld made again from the journal (mobile %s, "
                      "reference \"%s\"): %s; the message is stranded for the operator and not "
                      "sent again",
                      ctx.PipeNo, ctx.WorkerNo, s.Begin.Key.Order,
                      static_cast<long long>(s.Begin.Key.Serial), s.Begin.Mobile.c_str(),
                      segment.Result.Reference.c_str(), e.what()),
               env);
      return Again::Refused;
    }
    if (failure != DbFailure::Duplicate) throw;
    LogError(ctx.Log,
             Format("Tavrel通道%d短信发送线程%d duplicate submission: segment %d of message %lld "
                    "was sent here with reference \"%s\"; %s",
                    ctx.PipeNo, ctx.WorkerNo, s.Begin.Key.Order,
                    static_cast<long long>(s.Begin.Key.Serial), segment.Result.Reference.c_str(),
                    e.what()),
             env);
    return Again::Others;
  }
}

}  // namespace

std::vector<SubmissionKey> MissingFromArchive(db::Connection& connection,
                                              const std::vector<SubmissionKey>& keys) {
  std::vector<SubmissionKey> missing;
  for (size_t from = 0; from < keys.size(); from += kKeysPerCall)
    AskPiece(connection, keys, from, std::min(keys.size(), from + kKeysPerCall), missing);
  return missing;
}

size_t Reconcile(SubmissionJournal& journal, const ReconcileContext& ctx, Env& env) {
  journal.Settled().Expire(
      std::chrono::duration_cast<std::chrono::microseconds>(env.Now().time_since_epoch()).count());
  const std::vector<SubmissionKey> keys = journal.Settled().Keys();
  if (keys.empty()) return 0;
  const std::vector<SubmissionKey> missing = MissingFromArchive(*ctx.Connection, keys);
  if (missing.empty()) return 0;
  size_t archived = 0, others = 0, refused = 0;
  const std::vector<SettledSubmission> records = journal.SettledRecords(missing);
  // One the file holds no records of cannot be archived again: it is forgotten rather than keep
  // its message from being sent by anyone.
  std::set<SubmissionKey> held;
  for (const SettledSubmission& s : records) held.insert(s.Begin.Key);
  for (const SubmissionKey& key : missing)
    if (held.count(key) == 0) journal.Settled().Forget(key);
  // In the order they were settled, so a message's segments are counted in their order.
  // Made again one by one, with the retries, when the one exchange failed (a record another
  // sender made meanwhile, a connection lost again).
  if (ArchiveAllAtOnce(records, ctx)) {
    archived = records.size();
  } else {
    for (const SettledSubmission& s : records) {
      const Again again = ArchiveAgain(s, ctx, env);
      ++(again == Again::Archived ? archived : again == Again::Others ? others : refused);
      if (again == Again::Refused) journal.Settled().Forget(s.Begin.Key);
    }
  }
  LogError(ctx.Log,
           Format("Tavrel通道%d短信发送线程%d the archive lacked %zu segments this journal had "
                  "archived (a failover to a standby that never got them?): %zu archived again "
                  "from the journal, %zu recorded by another sender meanwhile; none is sent again",
                  ctx.PipeNo, ctx.WorkerNo, missing.size(), archived, others),
           env);
  return missing.size();
}

}  // namespace sptavrel
