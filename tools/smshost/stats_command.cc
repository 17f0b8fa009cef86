/*
 * Reports the queue, archive, account and worker state of the pipes as a text table or as JSON.
 * The command first gathers everything from the database, then hands it to one of two formatters
 * that touch neither the database nor the output. Both build their rows with the same function, so
 * they agree on which pipes appear and on the totals. Workers are not asked directly: they count
 * as running when the database has a session with the name the plan leads one to expect.
 */
#include "tools/smshost/stats_command.h"

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/text/text.h"
#include "platform/text/url_mask.h"
#include "src/common/log_text.h"
#include "src/common/untpub.h"
#include "src/common/worker_session.h"
#include "tools/smshost/exit_codes.h"

namespace sptavrel::host {
namespace {

// Label is what the table prints and PipeNo what the lookups use; the table's total row has the
// label "all" and a PipeNo of 0 that must not be looked up.
struct Row {
  std::string Label, Name;
  int32_t PipeNo = 0;
  PipeCounts Counts;
};

// A new count has to be added here, in AsJson and in both format strings of the table, or it is
// missing from the totals or the output.
void AddTo(PipeCounts& total, const PipeCounts& c) {
  total.Queued += c.Queued, total.Leased += c.Leased, total.Stranded += c.Stranded;
  total.Unroutable += c.Unroutable, total.Sent += c.Sent, total.Waiting += c.Waiting;
  total.Delivered += c.Delivered, total.Failed += c.Failed;
}

// Planned pipes come first, in the plan's order, then pipes that only the counts know, without a
// name. With pipes 1 and 2 planned and counts for 2 and 7, the rows are 1 with zeros, 2 and 7. The
// sums are added to `total`, so the caller passes a fresh one.
std::vector<Row> Rows(const PipePlan& plan, const CountsByPipe& counts, PipeCounts& total) {
  std::vector<Row> rows;
  CountsByPipe rest = counts;
  for (const PlannedPipe& p : plan.Pipes) {
    // Find gives one entry per number; comparing addresses keeps that one and skips its
    // repetitions.
    if (plan.Find(p.PipeNo) != &p) continue;  // a repeated PipeNo has one row
    // The index operator makes zero counts for a pipe that has none, so an idle pipe still has its
    // row.
    rows.push_back({std::to_string(p.PipeNo), p.Name, p.PipeNo, rest[p.PipeNo]});
    rest.erase(p.PipeNo);
  }
  // What is left belongs to pipes outside the plan; their messages would otherwise be missing from
  // the total.
  for (const auto& [pipe, c] : rest) rows.push_back({std::to_string(pipe), "", pipe, c});
  for (const Row& r : rows) AddTo(total, r.Counts);
  return rows;
}

// The pointer leads into `accounts` and is valid only as long as that map is.
const AccountRecord* Find(const AccountsByPipe& accounts, int32_t pipe) {
  auto it = accounts.find(pipe);
  return it == accounts.end() ? nullptr : &it->second;
}

// The gateway's texts reach the operator's terminal as visible characters only, and an address
// in them without its password.
std::string Shown(const std::string& said) {
  // An empty text becomes "-", so that a column or a sentence does not have a hole.
  return said.empty() ? "-" : SafeLogText(text::MaskUrlCredentials(said), 256);
}

std::string AccountColumn(const AccountRecord* a) {
  // "-" means that no record exists, which says nothing about the account being in order.
  if (a == nullptr) return "-";
  return a->Held ? "held" : "ok";
}

// One line per held account and per pipe waiting for its gateway under the table: the cause
// would not fit into a column.
std::string HeldLines(const std::vector<Row>& rows, const AccountsByPipe& accounts) {
  std::string out;
  // A pipe can get both lines, since a held account and an absent gateway are recorded apart from
  // each other.
  for (const Row& r : rows) {
    const AccountRecord* a = Find(accounts, r.PipeNo);
    if (a == nullptr) continue;
    if (a->Held)
      out += "pipe " + r.Label + ": the gateway holds its account: " + Shown(a->Cause) +
             " (balance " + Shown(a->Balance) + ", read " + Shown(a->Checked) + ")\n";
    if (!a->GatewayAwaySince.empty())
      out += "pipe " + r.Label + ": waits for its gateway since " + Shown(a->GatewayAwaySince) +
             ": " + Shown(a->GatewayCause) + "\n";
  }
  return out;
}

std::string StrandedLines(const StrandedList& stranded) {
  std::string out;
  for (const StrandedMessage& m : stranded.Listed)
    out += "stranded: pipe " + std::to_string(m.PipeNo) + ", message " +
           std::to_string(m.Serial) + " (since " + Shown(m.Since) + "): " + Shown(m.Cause) + "\n";
  // Total counts the messages beyond the listed ones too: with 12 in all and 10 listed, the last
  // line says 2 more.
  const int64_t more = stranded.Total - static_cast<int64_t>(stranded.Listed.size());
  if (more > 0) out += "stranded: " + std::to_string(more) + " more\n";
  return out;
}

// The causes are only masked here; control characters are escaped when the document is written.
nlohmann::json StrandedJson(const StrandedList& stranded) {
  nlohmann::json list = nlohmann::json::array();
  for (const StrandedMessage& m : stranded.Listed)
    list.push_back({{"pipe", m.PipeNo}, {"serial", m.Serial}, {"since", m.Since},
                    {"cause", text::MaskUrlCredentials(m.Cause)}});
  return {{"total", stranded.Total}, {"oldest", list}};
}

// The balance as a number when the gateway's text is one; its text as it came either way.
nlohmann::json Balance(const std::string& text) {
  const std::string trimmed = text::Trim(text);
  char* end = nullptr;
  const double amount = std::strtod(trimmed.c_str(), &end);
  // The number must fill the whole text: "12.50" gives 12.5, while "12.50 EUR" and an empty text
  // give null.
  bool whole = !trimmed.empty() && end == trimmed.c_str() + trimmed.size();
  // strtod also accepts "inf" and "nan", for which JSON has no number.
  return whole && std::isfinite(amount) ? nlohmann::json(amount) : nlohmann::json(nullptr);
}

nlohmann::json AccountJson(const AccountRecord* a) {
  // A pipe without a record has null as its account, so a reader can tell it from one with empty
  // fields.
  if (a == nullptr) return nullptr;
  return {{"balance", Balance(a->Balance)},
          {"balance_text", a->Balance},
          {"checked", a->Checked.empty() ? nlohmann::json(nullptr) : nlohmann::json(a->Checked)},
          {"held", a->Held},
          {"cause", text::MaskUrlCredentials(a->Cause)},
          {"gateway_waiting_since", a->GatewayAwaySince.empty()
                                        ? nlohmann::json(nullptr)
                                        : nlohmann::json(a->GatewayAwaySince)},
          {"gateway_cause", text::MaskUrlCredentials(a->GatewayCause)}};
}

nlohmann::json AsJson(const PipeCounts& c) {
  return {{"queued", c.Queued},         {"leased", c.Leased}, {"stranded", c.Stranded},
          {"unroutable", c.Unroutable}, {"sent", c.Sent},     {"waiting", c.Waiting},
          {"delivered", c.Delivered},   {"failed", c.Failed}};
}

// Wanted is 0 where the plan has no such worker, and the table then shows "-" in place of 0/0.
struct Workers {
  int32_t Running = 0, Wanted = 0;
  std::string Shown() const { return std::to_string(Running) + "/" + std::to_string(Wanted); }
};

Workers SendWorkers(const PipePlan& plan, const LiveWorkers& live, int32_t pipe) {
  const PlannedPipe* p = plan.Find(pipe);
  // A pipe outside the plan wants no workers, even if it has messages.
  if (p == nullptr) return {};
  auto it = live.Send.find(pipe);
  return {it == live.Send.end() ? 0 : it->second, p->SendWorkers};
}

Workers StatusWorker(const PipePlan& plan, const LiveWorkers& live, int32_t pipe) {
  const PlannedPipe* p = plan.Find(pipe);
  if (p == nullptr || !p->Status) return {};
  // live.Status is one flag for the whole host, so every pipe with status collection shows the
  // same 0/1 or 1/1.
  return {live.Status ? 1 : 0, 1};
}

std::string Column(const Workers& w) { return w.Wanted > 0 ? w.Shown() : "-"; }

nlohmann::json AsJson(const Workers& w) { return {{"running", w.Running}, {"wanted", w.Wanted}}; }

}  // namespace

// Builds the session name of each planned worker and counts the sessions that carry exactly this
// name. A sender numbered above the plan's count is therefore not seen, and two sessions with one
// name count as two, so more can be running than wanted.
LiveWorkers CountLiveWorkers(const PipePlan& plan, const std::vector<std::string>& sessions,
                             const std::string& address) {
  auto sessions_named = [&](const std::string& name) {
    return static_cast<int32_t>(std::count(sessions.begin(), sessions.end(), name));
  };
  LiveWorkers live;
  for (const PlannedPipe& p : plan.Pipes) {
    // A repeated number would add the same sessions to its entry a second time.
    if (plan.Find(p.PipeNo) != &p) continue;
    for (int32_t k = 1; k <= p.SendWorkers; ++k)
      live.Send[p.PipeNo] += sessions_named(SendWorkerSessionName(address, p.PipeNo, k));
  }
  live.Status = sessions_named(StatusWorkerSessionName(address)) > 0;
  return live;
}

std::string StatsText(const PipePlan& plan, const CountsByPipe& counts,
                      const AccountsByPipe& accounts, const LiveWorkers& live,
                      const StrandedList& stranded) {
  PipeCounts total;
  const std::vector<Row> pipes = Rows(plan, counts, total);
  // The total is appended to a copy; `pipes` stays without it for the sum of the senders and for
  // the lines below the table.
  std::vector<Row> rows = pipes;
  rows.push_back({"all", "", 0, total});
  std::string out;
  char line[512];
  // The widths must match those of the row format below. They are minimum widths, so a longer
  // value pushes its line to the right and is not cut.
  std::snprintf(line, sizeof line, "%-6s %9s %9s %9s %11s %9s %9s %10s %9s %7s %6s %10s %7s\n",
                "pipe", "queued", "leased", "stranded", "unroutable", "sent", "waiting", "delivered",
                "failed", "senders", "status", "balance", "account");
  out += line;
  Workers all_senders;
  for (const Row& r : pipes) {
    const Workers w = SendWorkers(plan, live, r.PipeNo);
    all_senders.Running += w.Running, all_senders.Wanted += w.Wanted;
  }
  for (const Row& r : rows) {
    const PipeCounts& c = r.Counts;
    // Pipe labels are numbers, so none of them can be taken for the total row.
    const bool all = r.Label == "all";
    const AccountRecord* a = all ? nullptr : Find(accounts, r.PipeNo);
    const Workers senders = all ? all_senders : SendWorkers(plan, live, r.PipeNo);
    // The status worker is shared by the pipes, so adding it up per pipe would count it several
    // times; the total row shows "-".
    const Workers status = all ? Workers{} : StatusWorker(plan, live, r.PipeNo);
    std::snprintf(line, sizeof line,
                  "%-6s %9lld %9lld %9lld %11lld %9lld %9lld %10lld %9lld %7s %6s %10s %7s\n",
                  r.Label.c_str(), static_cast<long long>(c.Queued), static_cast<long long>(c.Leased),
                  static_cast<long long>(c.Stranded), static_cast<long long>(c.Unroutable),
                  static_cast<long long>(c.Sent), static_cast<long long>(c.Waiting),
                  static_cast<long long>(c.Delivered), static_cast<long long>(c.Failed),
                  Column(senders).c_str(), Column(status).c_str(),
                  Shown(a != nullptr ? a->Balance : "").c_str(), AccountColumn(a).c_str());
    out += line;
  }
  return out + HeldLines(pipes, accounts) + StrandedLines(stranded);
}

std::string StatsJson(const PipePlan& plan, const CountsByPipe& counts,
                      const AccountsByPipe& accounts, const LiveWorkers& live,
                      const StrandedList& stranded) {
  PipeCounts total;
  nlohmann::json pipes = nlohmann::json::array();
  // Rows also fills `total`, which is complete before the first pass of the loop.
  for (const Row& r : Rows(plan, counts, total)) {
    nlohmann::json j = AsJson(r.Counts);
    j["pipe"] = r.PipeNo;
    j["name"] = r.Name;
    j["account"] = AccountJson(Find(accounts, r.PipeNo));
    j["workers"] = {{"send", AsJson(SendWorkers(plan, live, r.PipeNo))},
                    {"status", AsJson(StatusWorker(plan, live, r.PipeNo))}};
    pipes.push_back(std::move(j));
  }
  nlohmann::json doc = {
      {"pipes", pipes}, {"total", AsJson(total)}, {"stranded", StrandedJson(stranded)}};
  // Names come from Tavrel.ini in any bytes: never let one stop the report.
  return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// The database is opened before the first query, and an exception from any of the reads goes to
// the caller.
int StatsCommand(HostSession& session, const PipePlan& plan, bool json) {
  session.OpenDatabase();
  CountsByPipe counts;
  AddQueueCounts(session.Db(), plan.Sending(), counts);
  // With 0 as the serial to start after, the counts are not limited to one run, as they are in the
  // status line of `run`.
  AddArchiveCounts(session.Db(), 0, counts);
  AccountsByPipe accounts;
  AddAccountRecords(session.Db(), accounts);
  const LiveWorkers live =
      CountLiveWorkers(plan, WorkerSessionNames(session.Db()), TStringMgr::GetLocalIP());
  StrandedList stranded;
  stranded.Listed = StrandedMessages(session.Db(), kStrandedListed, stranded.Total);
  // The report is complete before anything is printed, so a failed query leaves no half table on
  // the terminal.
  std::string out = json ? StatsJson(plan, counts, accounts, live, stranded)
                         : StatsText(plan, counts, accounts, live, stranded);
  std::fputs(out.c_str(), stdout);
  // Held accounts and stranded messages do not change the exit code; a script has to read them
  // from the report.
  return kExitOk;
}

}  // namespace sptavrel::host
