/*
 * Checks messages given on the command line or in a CSV file and puts them in a pipe's queue. The
 * pipe is checked first, then the input, and the database is opened only once nothing is left to
 * refuse. A CSV file is read to its end before the decision, so the operator sees the problems of
 * many rows at once. Routing warnings do not stop the queueing.
 */
#include "tools/smshost/enqueue_command.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <vector>

#include "platform/text/text.h"
#include "src/common/log_text.h"
#include "tools/smshost/csv_reader.h"
#include "tools/smshost/enqueue_rules.h"
#include "tools/smshost/exit_codes.h"
#include "tools/smshost/ini_layout_check.h"
#include "tools/smshost/progress_bar.h"
#include "tools/smshost/transaction.h"

namespace sptavrel::host {
namespace {

constexpr size_t kShownProblems = 20;

void Warn(const std::string& what) { std::fprintf(stderr, "smshost: warning: %s\n", what.c_str()); }

// Ends a refused run. Problems quote the operator's input, hence SafeLogText before they reach the
// terminal. With 23 problems, 20 are printed, followed by "... and 3 more".
int Refuse(const std::vector<std::string>& problems) {
  for (size_t i = 0; i < problems.size() && i < kShownProblems; ++i)
    std::fprintf(stderr, "smshost: %s\n", SafeLogText(problems[i]).c_str());
  if (problems.size() > kShownProblems)
    std::fprintf(stderr, "smshost: ... and %zu more\n", problems.size() - kShownProblems);
  std::fprintf(stderr, "smshost: nothing was queued\n");
  return kExitDataError;
}

std::optional<std::string> ReadInput(const std::string& csv) {
  if (csv != "-") return ReadWholeFile(csv);
  // Standard input always gives a string, so an empty one is refused later as holding no row, not
  // as unreadable.
  return std::string((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
}

bool IsHeader(const CsvRow& row) { return text::AsciiLower(text::Trim(row.Fields[0])) == "mobile"; }

// Three outcomes: true, false, or nullopt for a value that is neither. A missing or blank third
// field means false.
std::optional<bool> AdvertFlag(const CsvRow& row) {
  if (row.Fields.size() < 3) return false;
  std::string v = text::AsciiLower(text::Trim(row.Fields[2]));
  if (v.empty() || v == "0" || v == "false" || v == "no") return false;
  if (v == "1" || v == "true" || v == "yes") return true;
  return std::nullopt;
}

// Each row's problems, "line N: ..."; the warnings counted by their text, with the first line.
struct CsvReading {
  std::vector<QueuedMessage> Messages;
  std::vector<std::string> Problems;
  std::map<std::string, std::pair<size_t, size_t>> Warnings;  // text -> (count, first line)
};

// The line of the first byte of the row the database would refuse (a quoted field may span
// lines), and what it is.
std::optional<std::string> RowEncodingProblem(const CsvRow& row) {
  size_t line = row.LineNo;
  for (size_t f = 0; f < row.Fields.size(); ++f) {
    const std::string& field = row.Fields[f];
    if (auto fault = EncodingProblem(field)) {
      line += std::count(field.begin(), field.begin() + fault->Offset, '\n');
      return "line " + std::to_string(line) + ": field " + std::to_string(f + 1) + " holds " +
             fault->What;
    }
    line += std::count(field.begin(), field.end(), '\n');
  }
  return std::nullopt;
}

// Adds either one message or one problem to r for the row, stopping at the first fault found. A
// warning is noted alongside the message, which is still kept.
void ReadRow(const CsvRow& row, const PipePlan& plan, const TContentSettings& content,
             int32_t pipe_no, CsvReading& r) {
  // Encoding comes first, since the later problems quote the fields and could carry the bad bytes
  // along.
  if (auto problem = RowEncodingProblem(row)) {
    r.Problems.push_back(*problem);
    return;
  }
  std::string at = "line " + std::to_string(row.LineNo) + ": ";
  if (row.Fields.size() < 2 || row.Fields.size() > 3) {
    r.Problems.push_back(at + std::to_string(row.Fields.size()) +
                         " fields; a row is mobile,text[,advert]");
    return;
  }
  std::optional<bool> advert = AdvertFlag(row);
  std::optional<std::string> problem = MobileProblem(row.Fields[0]);
  if (!problem) problem = TextProblem(row.Fields[1]);
  // advert is nullopt only when a third field exists, so Fields[2] can be read here. This test
  // also makes the *advert below valid.
  if (!problem && !advert) problem = "advert \"" + row.Fields[2] + "\" is neither 0 nor 1";
  if (problem) {
    r.Problems.push_back(at + *problem);
    return;
  }
  if (auto warning = RouteWarning(plan, pipe_no, content, row.Fields[0])) {
    // A new entry starts at zero, so the first row with this text sets the line and later ones
    // only raise the count: rows 3, 7 and 9 give (3, 3).
    auto& [count, first] = r.Warnings[*warning];
    if (count++ == 0) first = row.LineNo;
  }
  // The number was judged in its trimmed form, so that form is queued; the text keeps its blanks.
  r.Messages.push_back({text::Trim(row.Fields[0]), row.Fields[1], *advert});
}

int EnqueueCsv(HostSession& session, const PipePlan& plan, const EnqueueOptions& o) {
  // Bytes that are present but empty still count as read: they lead to "the file holds no row",
  // not to a second read.
  std::optional<std::string> input = o.CsvBytes ? o.CsvBytes : ReadInput(o.Csv);
  if (!input) {
    std::fprintf(stderr, "smshost: cannot read %s\n", o.Csv.c_str());
    return kExitNoInput;
  }
  std::vector<CsvRow> rows;
  try {
    rows = ParseCsv(*input);
  } catch (const CsvError& e) {
    return Refuse({e.what()});
  }
  CsvReading r;
  // Only the first row returned can be a header; "mobile" in a later row is refused as a number.
  for (size_t i = 0; i < rows.size(); ++i)
    if (!(i == 0 && IsHeader(rows[i])))
      ReadRow(rows[i], plan, session.Settings().Content, o.PipeNo, r);
  // Covers an empty file and one with just the header.
  if (r.Messages.empty() && r.Problems.empty()) r.Problems.push_back("the file holds no row");
  if (!r.Problems.empty()) return Refuse(r.Problems);
  for (const auto& [what, seen] : r.Warnings)
    Warn(std::to_string(seen.first) + " row(s) (the first on line " + std::to_string(seen.second) +
         "): " + what);
  session.OpenDatabase();
  ProgressBar bar(stderr, r.Messages.size(), "messages");
  Transaction tx(session.Db());
  EnqueueMessages(session.Db(), session.Settings().Content, o.PipeNo, r.Messages,
                  [&bar](size_t done) { bar.Update(done); });
  // Success is reported only after the commit, so a failure while queueing never leaves a "queued"
  // line on standard output.
  tx.Commit();
  bar.Finish();
  std::printf("queued %zu messages for pipe %d\n", r.Messages.size(), o.PipeNo);
  return kExitOk;
}

int EnqueueOne(HostSession& session, const PipePlan& plan, const EnqueueOptions& o) {
  std::vector<std::string> problems;
  if (auto p = MobileProblem(o.Mobile)) problems.push_back(*p);
  if (auto p = TextProblem(o.Text)) problems.push_back(*p);
  if (!problems.empty()) return Refuse(problems);
  if (auto w = RouteWarning(plan, o.PipeNo, session.Settings().Content, o.Mobile)) Warn(*w);
  session.OpenDatabase();
  int64_t serial = EnqueueMessage(session.Db(), session.Settings().Content, o.PipeNo,
                                  {o.Mobile, o.Text, o.Advert});
  // Standard output gets the serial alone, so a script can read it directly.
  std::printf("%lld\n", static_cast<long long>(serial));
  return kExitOk;
}

}  // namespace

int EnqueueCommand(HostSession& session, const PipePlan& plan, const EnqueueOptions& o) {
  // This must stay ahead of both paths: RouteWarning is silent about a pipe that the plan does not
  // have.
  if (auto p = PipeProblem(plan, o.PipeNo)) return Refuse({*p});
  return o.Csv.empty() ? EnqueueOne(session, plan, o) : EnqueueCsv(session, plan, o);
}

}  // namespace sptavrel::host
