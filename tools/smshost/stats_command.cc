#include "tools/smshost/stats_command.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "tools/smshost/exit_codes.h"

namespace sptavrel::host {
namespace {

struct Row {
  std::string Label, Name;
  int32_t PipeNo = 0;
  PipeCounts Counts;
};

void AddTo(PipeCounts& total, const PipeCounts& c) {
  total.Queued += c.Queued, total.Held += c.Held, total.Stranded += c.Stranded;
  total.Unroutable += c.Unroutable, total.Sent += c.Sent, total.Waiting += c.Waiting;
  total.Delivered += c.Delivered, total.Failed += c.Failed;
}

std::vector<Row> Rows(const PipePlan& plan, const CountsByPipe& counts, PipeCounts& total) {
  std::vector<Row> rows;
  CountsByPipe rest = counts;
  for (const PlannedPipe& p : plan.Pipes) {
    if (plan.Find(p.PipeNo) != &p) continue;  // a repeated PipeNo has one row
    rows.push_back({std::to_string(p.PipeNo), p.Name, p.PipeNo, rest[p.PipeNo]});
    rest.erase(p.PipeNo);
  }
  for (const auto& [pipe, c] : rest) rows.push_back({std::to_string(pipe), "", pipe, c});
  for (const Row& r : rows) AddTo(total, r.Counts);
  return rows;
}

nlohmann::json AsJson(const PipeCounts& c) {
  return {{"queued", c.Queued},         {"held", c.Held},    {"stranded", c.Stranded},
          {"unroutable", c.Unroutable}, {"sent", c.Sent},    {"waiting", c.Waiting},
          {"delivered", c.Delivered},   {"failed", c.Failed}};
}

}  // namespace

std::string StatsText(const PipePlan& plan, const CountsByPipe& counts) {
  PipeCounts total;
  std::vector<Row> rows = Rows(plan, counts, total);
  rows.push_back({"all", "", 0, total});
  std::string out;
  char line[256];
  std::snprintf(line, sizeof line, "%-6s %9s %9s %9s %11s %9s %9s %10s %9s\n", "pipe", "queued",
                "held", "stranded", "unroutable", "sent", "waiting", "delivered", "failed");
  out += line;
  for (const Row& r : rows) {
    const PipeCounts& c = r.Counts;
    std::snprintf(line, sizeof line, "%-6s %9lld %9lld %9lld %11lld %9lld %9lld %10lld %9lld\n",
                  r.Label.c_str(), static_cast<long long>(c.Queued), static_cast<long long>(c.Held),
                  static_cast<long long>(c.Stranded), static_cast<long long>(c.Unroutable),
                  static_cast<long long>(c.Sent), static_cast<long long>(c.Waiting),
                  static_cast<long long>(c.Delivered), static_cast<long long>(c.Failed));
    out += line;
  }
  return out;
}

std::string StatsJson(const PipePlan& plan, const CountsByPipe& counts) {
  PipeCounts total;
  nlohmann::json pipes = nlohmann::json::array();
  for (const Row& r : Rows(plan, counts, total)) {
    nlohmann::json j = AsJson(r.Counts);
    j["pipe"] = r.PipeNo;
    j["name"] = r.Name;
    pipes.push_back(std::move(j));
  }
  nlohmann::json doc = {{"pipes", pipes}, {"total", AsJson(total)}};
  // Names come from Tavrel.ini in any bytes: never let one stop the report.
  return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

int StatsCommand(HostSession& session, const PipePlan& plan, bool json) {
  session.OpenDatabase();
  CountsByPipe counts;
  AddQueueCounts(session.Db(), plan.Sending(), counts);
  AddArchiveCounts(session.Db(), 0, counts);
  std::string out = json ? StatsJson(plan, counts) : StatsText(plan, counts);
  std::fputs(out.c_str(), stdout);
  return kExitOk;
}

}  // namespace sptavrel::host
