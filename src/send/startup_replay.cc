/*
 * Settles the journals left in the state folder over one database connection, and separately logs
 * when the configured lease is raised. The folder is listed once, and each file whose name gives a
 * pipe and worker number is opened, settled through an archiver of its own and closed before the
 * next. Segments in doubt may go out again through one gateway helper shared by the whole pass, so
 * its sign-ins carry over between journals. Serials that stay unsettled and have no planned worker
 * go into the shared pending set. Failures end in the log, not in the caller.
 */
#include "src/send/startup_replay.h"

#include <dirent.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "src/common/service_log.h"
#include "src/common/untpub.h"
#include "src/common/worker_session.h"
#include "src/config/tavrel_config.h"
#include "src/contracts/gateway.h"
#include "src/send/journal_replay.h"
#include "src/send/lease_fence.h"
#include "src/send/segment_archiver.h"

namespace sptavrel {
namespace {

struct JournalFile {
  std::string Path;
  int32_t PipeNo = 0;
  int32_t WorkerNo = 0;
};

// The numbers come from the file name alone: "send-3-2.journal" gives pipe 3, worker 2. A folder
// that cannot be opened counts as one without journals.
std::vector<JournalFile> JournalsIn(const std::string& dir) {
  std::vector<JournalFile> found;
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) return found;
  while (dirent* e = readdir(d.get())) {
    JournalFile f;
    char tail[16] = {};
    if (std::sscanf(e->d_name, "send-%d-%d.%15s", &f.PipeNo, &f.WorkerNo, tail) != 3) continue;
    // The conversion takes everything after the dot, so "send-3-2.journal.tmp" yields
    // "journal.tmp" and is passed over.
    if (std::string(tail) != "journal") continue;
    f.Path = dir + "/" + e->d_name;
    found.push_back(f);
  }
  return found;
}

// Sends a segment once more for the pipe of its journal, signing in to the pipe's gateway
// account on first use; nullopt when the pipe or its account is not to be had now.
class ResendGateway {
 public:
  std::optional<SubmissionReply> Send(const SubmissionBegin& begin) {
    // The hold lasts until this call returns, so the item stays valid while its address and
    // account fields are read.
    std::unique_ptr<PipeHold> pipe =
        TavrelConfig != nullptr ? TavrelConfig->Sets.HoldPipe(begin.PipeNo) : nullptr;
    if (!pipe) return std::nullopt;
    const std::string address = pipe->Item()->DownWebAddresss.get();
    std::optional<AccountInfo> account = Account(*pipe->Item(), address);
    if (!account) return std::nullopt;
    return SubmitSegment(address, account->AccountNo, account->AccountRef, begin);
  }

 private:
  std::optional<AccountInfo> Account(const TTavrelSetItem& pipe, const std::string& address) {
    auto it = accounts_.find(pipe.PipeNo.load());
    if (it != accounts_.end()) return it->second;
    std::optional<AccountInfo> info;
    try {
      info = ParseAccountInfo(
          GatewayGetInfo(address, pipe.UserName.get(), TEncrypt::MD5Digest(pipe.Password.get())));
    } catch (const std::exception&) {
    }
    // A failed sign-in is remembered too, as nullopt: ten segments of a pipe whose gateway is away
    // cost one attempt, and the later ones return at once.
    accounts_[pipe.PipeNo.load()] = info;
    return info;
  }

  std::map<int32_t, std::optional<AccountInfo>> accounts_;
};

// Opening the journal comes first, so a throw there reaches the caller's per-file handler before
// anything is archived or resent.
void ReplayOne(THostContext* host, SendState& state, const JournalFile& file, bool planned,
               db::Connection& connection, ResendGateway& gateway, const std::atomic<bool>& stop,
               Env& env) {
  SubmissionJournal journal(file.Path);  // throws when another process holds it
  if (!journal.HasPending()) return;
  SegmentArchiver archiver({&connection, [host] { return HostConnectionString(host); }, file.PipeNo,
                            file.WorkerNo, host->Log, &stop, nullptr},
                           env);
  ReplayContext context;
  context.Archiver = &archiver;
  context.WorkerNo = file.WorkerNo;
  context.Log = host->Log;
  context.Metrics = host->Metrics;
  context.ResendInDoubt = host->InDoubtResend;
  // Captures by reference, which holds because the context is used only within this call.
  context.Resend = [&](const SubmissionBegin& b) { return gateway.Send(b); };
  if (SettleJournal(journal, context, env)) return;
  LogError(host->Log,
           Format("journal %s: %zu segments could not be archived now; they stay in it for the "
                  "next start and are not sent meanwhile",
                  file.Path.c_str(), journal.Pending().size()),
           env);
  // Its own worker settles it when it starts; nobody else would, so nobody may send them.
  if (!planned)
    for (const PendingSubmission& p : journal.Pending())
      state.Pending.Add(p.Begin.Key.Serial, &state);
}

}  // namespace

void ReplayJournals(THostContext* host, SendState& state, const WorkerPlanned& planned,
                    const std::atomic<bool>& stop, Env& env) {
  try {
    db::Connection connection(HostConnectionString(host));
    connection.SetInterrupt(&stop);
    connection.SetSessionSettings(
        WorkerSessionSettings("sptavrel " + TStringMgr::GetLocalIP() + " replay", state.Instance));
    ResendGateway gateway;
    for (const JournalFile& file : JournalsIn(state.StateDir)) {
      // Caught per file, so one journal that is held or unreadable does not keep the others from
      // being settled.
      try {
        ReplayOne(host, state, file, planned(file.PipeNo, file.WorkerNo), connection, gateway, stop,
                  env);
      } catch (const std::exception& e) {
        LogError(host->Log, Format("journal %s: %s", file.Path.c_str(), e.what()), env);
      }
    }
  } catch (const std::exception& e) {
    LogError(host->Log,
             Format("the journals of %s were not replayed: %s", state.StateDir.c_str(), e.what()),
             env);
  }
}

void ReportLeaseRaise(THostContext* host, Env& env) {
  try {
    db::Connection connection(HostConnectionString(host));
    const int32_t asked = ConfiguredLeaseSeconds(connection);
    const int32_t lease = WorkerLeaseSeconds(asked, GatewayCallBound());
    // Equal values mean the configured lease already suffices. By the rule in the line below, 30 s
    // asked with a 20000 ms time-out needs at least 80 s, so it is logged.
    if (lease == asked) return;
    LogError(host->Log,
             Format("SendLeaseSeconds %d is raised to %d: a lease must be at least 60 s and four "
                    "gateway time-outs (TAVREL_TIMEOUT_MS %lld)",
                    asked, lease, static_cast<long long>(GatewayCallBound().count())),
             env);
  } catch (const std::exception&) {
    // The workers cannot start either; their construction fails and ends the building.
  }
}

}  // namespace sptavrel
