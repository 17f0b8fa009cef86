#include "src/ledger/startup_replay.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/db/db.h"
#include "platform/fs/trusted_file.h"
#include "src/common/db_reconnect.h"
#include "src/common/service_log.h"
#include "src/ledger/ledger.h"

namespace sptavrel {
namespace {

struct JournalFile {
  std::string Path;
  int32_t PipeNo = 0;
  int32_t WorkerNo = 0;
  std::string Refused;  // why it is no journal of ours (a link, a stranger's file), or ""
};

// Only regular files of ours are replayed; a name another user planted is named and left alone.
std::vector<JournalFile> JournalsIn(const std::string& dir, Env& env) {
  std::vector<JournalFile> found;
  const fs::Fd folder(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  for (const std::string& name : env.FolderEntries(dir)) {
    JournalFile f;
    if (!ParseJournalName(name, f.PipeNo, f.WorkerNo)) continue;
    f.Path = dir + "/" + name;
    if (folder) fs::IsTrustedEntry(folder.Get(), name, &f.Refused);
    found.push_back(f);
  }
  return found;
}

void ReplayOne(const StartupReplay& replay, const JournalFile& file, db::Connection& connection,
               DbReconnector& reconnector, Env& env) {
  LedgerSettings settings;
  settings.PipeNo = file.PipeNo;
  settings.WorkerNo = file.WorkerNo;
  settings.InDoubtResend = replay.InDoubtResend;
  settings.JournalPath = file.Path;
  settings.Reconcile = replay.Reconcile;
  PendingSegments own;  // the ledger's own share; the group's is filled below when needed
  TPipeMetrics* metrics = replay.Metrics ? &replay.Metrics->ForPipe(file.PipeNo) : nullptr;
  SegmentLedger ledger(settings,
                       {&connection, &reconnector, &own, replay.Log, metrics, replay.Stop, {}},
                       env);  // throws when another process holds the journal
  // A journal with nothing in it does not hold the start up while the database is away: its own
  // worker compares it with the database before it sends.
  const bool idle = ledger.HoldsNothing();
  if (ledger.SettleJournal(replay.Resend, !idle)) {
    try {
      ledger.Reconcile();
      ledger.EmptyJournalIfDone();
    } catch (const std::exception& e) {
      LogError(replay.Log,
               Format("journal %s: its settled segments could not be checked against the archive "
                      "now (its worker checks them before it fetches): %s",
                      file.Path.c_str(), e.what()),
               env);
    }
    return;
  }
  if (idle) return;
  const std::vector<int64_t> left = ledger.PendingSerials();
  LogError(replay.Log,
           Format("journal %s: %zu segments could not be archived now; they stay in it for the "
                  "next start and are not sent meanwhile",
                  file.Path.c_str(), left.size()),
           env);
  // Its own worker settles it when it starts; nobody else would, so nobody may send them.
  if (!replay.Planned(file.PipeNo, file.WorkerNo))
    for (int64_t serial : left) replay.Pending->Add(serial, replay.PendingOwner);
}

}  // namespace

bool ParseJournalName(const std::string& name, int32_t& pipe_no, int32_t& worker_no) {
  char tail[16] = {};
  if (std::sscanf(name.c_str(), "send-%d-%d.%15s", &pipe_no, &worker_no, tail) != 3) return false;
  return std::string(tail) == "journal";
}

void ReplayJournals(const StartupReplay& replay, Env& env) {
  try {
    db::Connection connection(replay.ConnectionString());
    connection.SetInterrupt(replay.Stop);
    connection.SetSessionSettings(replay.Session);
    DbReconnector reconnector(
        {&connection, replay.ConnectionString, replay.Log,
         "the journals' replay: 重新连接客服数据库成功", replay.Stop, nullptr, nullptr},
        env);
    for (const JournalFile& file : JournalsIn(replay.StateDir, env)) {
      if (!file.Refused.empty()) {
        LogError(
            replay.Log,
            Format("journal %s %s; it is not replayed", file.Path.c_str(), file.Refused.c_str()),
            env);
        continue;
      }
      try {
        ReplayOne(replay, file, connection, reconnector, env);
      } catch (const std::exception& e) {
        LogError(replay.Log, Format("journal %s: %s", file.Path.c_str(), e.what()), env);
      }
    }
  } catch (const std::exception& e) {
    LogError(replay.Log,
             Format("the journals of %s were not replayed: %s", replay.StateDir.c_str(), e.what()),
             env);
  }
}

}  // namespace sptavrel
