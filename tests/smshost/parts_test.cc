// smshost's parts without a process: the enqueue rules, the CSV reader, the SQL script splitter,
// the metrics text, the stats text and the settings handed to the plug-in.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/fixtures/scratch_dir.h"
#include "tools/smshost/csv_reader.h"
#include "tools/smshost/enqueue_rules.h"
#include "tools/smshost/host_session.h"
#include "tools/smshost/ini_forms.h"
#include "tools/smshost/metrics.h"
#include "tools/smshost/sql_script.h"
#include "tools/smshost/stats_command.h"
#include "tools/smshost/status_line.h"

namespace sptavrel::host {
namespace {

TEST(EnqueueRules, MobileNumbers) {
  // The limits are 5 and 21 characters after blanks at the ends are dropped, and the leading plus
  // counts: +1234 just passes while 1234 does not. A plus is accepted once, at the front.
  struct Case {
    const char* mobile;
    bool ok;
  } cases[] = {{"13800001111", true},
               {"+8613800001111", true},
               {"12345", true},
               {"123456789012345678901", true},
               {" 13800001111 ", true},
               {"", false},
               {"1234", false},
               {"1234567890123456789012", false},
               {"+", false},
               {"+1234", true},
               {"138-0000-1111", false},
               {"abcdefgh", false},
               {"13800001111+", false},
               {"++13800001111", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mobile);
    // MobileProblem returns the problem, if there is one, so a number is good when the result is
    // empty.
    EXPECT_EQ(!MobileProblem(c.mobile).has_value(), c.ok);
  }
  EXPECT_EQ(*MobileProblem("abc"),
            "mobile \"abc\" is not a number (digits, an optional leading +, 5 to 21 characters)");
  EXPECT_TRUE(TextProblem("").has_value());
  // Blanks alone count as no text.
  EXPECT_TRUE(TextProblem(" \t ").has_value());
  EXPECT_FALSE(TextProblem("hi").has_value());
}

TEST(EnqueueRules, PipeAndRoute) {
  PipePlan plan;
  // The fourth value is the number of send workers and the list holds the carriers sent to. Pipe 1
  // has both, pipe 2 has no worker and pipe 3 no carrier, one for each warning below.
  plan.Pipes.push_back({1, "Main", "", 1, {0, 1}, false, 7});
  plan.Pipes.push_back({2, "Idle", "", 0, {0}, false, 7});
  plan.Pipes.push_back({3, "None", "", 1, {}, false, 7});
  TContentSettings content;
  // One prefix for each carrier keeps the cases apart: 133 is known but not among pipe 1's
  // carriers, while 199 is in no list.
  content.MobilePrefixes = "138";
  content.UnicomPrefixes = "130";
  content.TelecomPrefixes = "133";
  EXPECT_EQ(*PipeProblem(plan, 9), "Tavrel.ini has no pipe with PipeNo 9");
  EXPECT_FALSE(PipeProblem(plan, 1));
  EXPECT_FALSE(RouteWarning(plan, 1, content, "13800001111"));
  EXPECT_FALSE(RouteWarning(plan, 1, content, "19900001111"));  // unknown carrier: any pipe
  EXPECT_EQ(*RouteWarning(plan, 1, content, "13300001111"),
            "pipe 1 does not send to China Telecom numbers: it stays queued");
  // Pipe 2 does list the carrier of 138, so the missing worker is what draws the warning.
  EXPECT_EQ(*RouteWarning(plan, 2, content, "13800001111"),
            "pipe 2 runs no send worker: it stays queued");
  EXPECT_EQ(*RouteWarning(plan, 3, content, "13800001111"),
            "pipe 3 sends to no carrier: it stays queued");
}

TEST(CsvReader, QuotesLineEndsAndMarks) {
  // One input holds a byte order mark, CR LF and LF line ends, an empty line, a comma, doubled
  // quotes and a newline inside quotes, and a last row without a line end. The mark must not stick
  // to the first field, or the header would not read as mobile.
  std::vector<CsvRow> rows = ParseCsv(
      "\xEF\xBB\xBFmobile,text,advert\r\n13800001111,\"a, b\",1\r\n\n"
      "13800002222,\"say \"\"hi\"\"\nnext line\"\n13800003333,plain");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].Fields, (std::vector<std::string>{"mobile", "text", "advert"}));
  EXPECT_EQ(rows[1].Fields, (std::vector<std::string>{"13800001111", "a, b", "1"}));
  EXPECT_EQ(rows[1].LineNo, 2u);
  EXPECT_EQ(rows[2].Fields, (std::vector<std::string>{"13800002222", "say \"hi\"\nnext line"}));
  EXPECT_EQ(rows[2].LineNo, 4u);
  EXPECT_EQ(rows[3].Fields, (std::vector<std::string>{"13800003333", "plain"}));
  EXPECT_EQ(rows[3].LineNo, 6u);
  // An open quote would swallow the rest of the file as one field, so it is an error, as is text
  // between a closing quote and the next comma.
  EXPECT_THROW(ParseCsv("1,\"never closed\n2,x\n"), CsvError);
  EXPECT_THROW(ParseCsv("1,\"closed\"x\n"), CsvError);
}

TEST(SqlScript, SemicolonsInsideQuotesBodiesAndCommentsDoNotEndAStatement) {
  // Semicolons stand in each place where they must not split: line comments, nested block
  // comments, string literals, quoted names and dollar-quoted bodies with and without a tag. In
  // the last statement the backslash keeps the E string open, and $1 is a parameter, not the start
  // of a body.
  std::vector<SqlStatement> s = SplitSqlScript(
      "-- heading; with a semicolon\n"
      "CREATE TABLE t (a text DEFAULT 'x;y''z');\n"
      "/* block; /* nested; */ still */ SELECT \"odd;name\" FROM t;\n"
      "CREATE FUNCTION f() RETURNS int LANGUAGE plpgsql AS $$ BEGIN RETURN 1; END $$;\n"
      "CREATE FUNCTION g() RETURNS text LANGUAGE sql AS $body$ SELECT 'a;b' $body$;\n"
      "SELECT E'it\\'s; here', $1;\n"
      "-- trailing comment only\n");
  // The comment at the end has no statement after it and yields none.
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0].LineNo, 2u);
  EXPECT_NE(s[0].Text.find("'x;y''z')"), std::string::npos);
  EXPECT_EQ(s[1].LineNo, 3u);
  EXPECT_NE(s[1].Text.find("\"odd;name\" FROM t"), std::string::npos);
  EXPECT_NE(s[2].Text.find("RETURN 1; END $$"), std::string::npos);
  EXPECT_NE(s[3].Text.find("'a;b' $body$"), std::string::npos);
  // The text starts right after the previous semicolon, newline included, and leaves out its own
  // semicolon.
  EXPECT_EQ(s[4].Text, "\nSELECT E'it\\'s; here', $1");
}

TEST(IniForms, ListenAddresses) {
  EXPECT_EQ(ParseListen("127.0.0.1:9464")->Host, "127.0.0.1");
  EXPECT_EQ(ParseListen("127.0.0.1:9464")->Port, 9464);
  // An IPv6 address needs brackets, which are removed from the host. Without them ::1:80 does not
  // tell where the port begins, so it is refused below.
  EXPECT_EQ(ParseListen("[::1]:80")->Host, "::1");
  // Port 0 is a valid value, while 99999 is above the highest port, 65535.
  EXPECT_EQ(ParseListen("0.0.0.0:0")->Port, 0);
  for (const char* bad : {"9464", ":9464", "host:", "host:99999", "::1:80", "host:9x", "[::1:80"})
    EXPECT_FALSE(ParseListen(bad)) << bad;
}

TEST(Metrics, TheTextOfAFilledStruct) {
  THostMetrics m;
  TPipeMetrics& p1 = m.ForPipe(1);
  p1.Accepted = 120;
  p1.Rejected = 3;
  p1.ArchiveRetries = 2;
  p1.Reconnections = 1;
  // 3 ms is within 0.005, so that bucket and 0.025 read 1. The two calls of 40 ms lift 0.05 to 3,
  // and 20 s shows under +Inf alone, which reads 4. The sum is 0.003 + 0.04 + 0.04 + 20 = 20.083.
  p1.AddLatency(3000);   // 3 ms
  p1.AddLatency(40000);  // 40 ms
  p1.AddLatency(40000);
  p1.AddLatency(20000000);  // 20 s: beyond the last bound
  p1.Balance = 880;
  p1.SendWanted = 4;
  p1.SendRunning = 3;
  p1.StatusWanted = 1;
  // ForPipe returns the same entry for the same number, so the three calls fill one struct. Its
  // balance stays unset, and the text must then leave that series out instead of showing 0.
  m.ForPipe(2).Held = true;
  m.ForPipe(2).Unavailable = 6;
  // A time that is set also turns the gateway_waiting gauge to 1. Pipe 1 has none, so its gauge
  // reads 0 and its timestamp series is missing.
  m.ForPipe(2).GatewayAwaySinceUnixMicros = 1766000000500000;
  CountsByPipe db;
  db[1].Queued = 400;
  db[1].Waiting = 17;
  // A pipe known from the counts alone gets the worker series as well, at 0, next to its queue
  // depth of 5.
  db[7].Queued = 5;  // only the database knows pipe 7
  MetricsView view;
  view.Pipes = {{1, "Main \"A\""}, {2, "Notices"}};
  view.Database = &db;
  view.WorkersUp = true;
  std::string text = RenderMetrics(m, view);
  // Each string ends in a newline to pin the value: 1 does not match 120.
  for (const char* line : {
           "# TYPE sptavrel_segments_accepted_total counter\n",
           "sptavrel_segments_accepted_total{pipe=\"1\"} 120\n",
           "sptavrel_segments_accepted_total{pipe=\"2\"} 0\n",
           "sptavrel_segments_accepted_total{pipe=\"7\"} 0\n",
           "sptavrel_segments_rejected_total{pipe=\"1\"} 3\n",
           "sptavrel_archive_retries_total{pipe=\"1\"} 2\n",
           "sptavrel_database_reconnections_total{pipe=\"1\"} 1\n",
           "# TYPE sptavrel_gateway_call_duration_seconds histogram\n",
           "sptavrel_gateway_call_duration_seconds_bucket{pipe=\"1\",le=\"0.005\"} 1\n",
           "sptavrel_gateway_call_duration_seconds_bucket{pipe=\"1\",le=\"0.025\"} 1\n",
           "sptavrel_gateway_call_duration_seconds_bucket{pipe=\"1\",le=\"0.05\"} 3\n",
           "sptavrel_gateway_call_duration_seconds_bucket{pipe=\"1\",le=\"10\"} 3\n",
           "sptavrel_gateway_call_duration_seconds_bucket{pipe=\"1\",le=\"+Inf\"} 4\n",
           "sptavrel_gateway_call_duration_seconds_sum{pipe=\"1\"} 20.083\n",
           "sptavrel_gateway_call_duration_seconds_count{pipe=\"1\"} 4\n",
           "sptavrel_account_balance{pipe=\"1\"} 880\n",
           "sptavrel_account_held{pipe=\"2\"} 1\n",
           "sptavrel_account_held{pipe=\"1\"} 0\n",
           "sptavrel_queue_depth{pipe=\"1\"} 400\n",
           "sptavrel_queue_depth{pipe=\"7\"} 5\n",
           "sptavrel_waiting_for_status{pipe=\"1\"} 17\n",
           "sptavrel_database_up 1\n",
           "sptavrel_workers_up 1\n",
           // prometheus-cpp writes the labels in name order.
           "sptavrel_workers_wanted{kind=\"send\",pipe=\"1\"} 4\n",
           "sptavrel_workers_running{kind=\"send\",pipe=\"1\"} 3\n",
           "sptavrel_workers_wanted{kind=\"status\",pipe=\"1\"} 1\n",
           "sptavrel_workers_running{kind=\"status\",pipe=\"1\"} 0\n",
           "sptavrel_workers_wanted{kind=\"send\",pipe=\"2\"} 0\n",
           "sptavrel_pipe_info{name=\"Main \\\"A\\\"\",pipe=\"1\"} 1\n",
           "sptavrel_segments_unavailable_total{pipe=\"2\"} 6\n",
           "sptavrel_gateway_waiting{pipe=\"2\"} 1\n",
           "sptavrel_gateway_waiting{pipe=\"1\"} 0\n",
           "sptavrel_gateway_waiting_since_timestamp_seconds{pipe=\"2\"} 1766000000.5\n",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nnot in\n" << text;
  // No balance is shown before one is known.
  EXPECT_EQ(text.find("sptavrel_account_balance{pipe=\"2\"}"), std::string::npos);
  EXPECT_EQ(text.find("sptavrel_gateway_waiting_since_timestamp_seconds{pipe=\"1\"}"),
            std::string::npos);
}

TEST(Metrics, WithoutTheDatabaseOnlyItsGaugeSaysSo) {
  THostMetrics m;
  // Database is left unset here. Queue depths are then absent and not 0, since an unknown queue
  // must not look like an empty one; the workers' counters do not depend on it and still show.
  MetricsView view;
  view.Pipes = {{1, "Main"}};
  std::string text = RenderMetrics(m, view);
  EXPECT_NE(text.find("sptavrel_database_up 0\n"), std::string::npos);
  EXPECT_EQ(text.find("sptavrel_queue_depth{"), std::string::npos);
  EXPECT_NE(text.find("sptavrel_workers_up 0\n"), std::string::npos);
  EXPECT_NE(text.find("sptavrel_segments_accepted_total{pipe=\"1\"} 0\n"), std::string::npos);
}

TEST(Stats, TextAndJsonListConfiguredPipesThenOthersThenTheTotal) {
  PipePlan plan;
  // Pipe 2 is put ahead of pipe 1 to show that the plan's order is kept and not sorted. Pipe 9 has
  // counts but no place in the plan, so it follows.
  plan.Pipes.push_back({2, "Second", "", 1, {0}, false, 7});
  plan.Pipes.push_back({1, "First", "", 2, {0}, true, 7});
  CountsByPipe c;
  // The order is queued, leased, stranded, unroutable, sent, waiting, delivered, failed, the same
  // as the columns of the table.
  c[1] = {10, 2, 1, 3, 50, 5, 40, 5};
  c[9] = {1, 0, 0, 1, 0, 0, 0, 0};
  AccountsByPipe a;
  // The cause holds an escape sequence that clears a terminal. The text must show it as visible
  // characters, whereas JSON gives back the original bytes once parsed.
  a[1] = {"0", "2026-12-18T09:00:10+08:00", true, "insufficient\x1b[2J balance", "", ""};
  a[2] = {"5000.5", "2026-12-18T09:00:11+08:00", false,
          "",       "2026-12-18T09:01:00+08:00", "HTTP 503"};
  // A balance that is not a number and a time that was never read: JSON gives null for both and
  // keeps the wording in balance_text.
  a[9] = {"unlimited", "", false, "", "", ""};
  LiveWorkers live;
  // Pipe 1 has one of its two send workers, shown as 1/2. Pipe 2 has none of its one, so the total
  // is 1/3; pipe 9 wants none and shows a dash.
  live.Send[1] = 1;
  live.Status = true;
  StrandedList stranded;
  stranded.Listed = {{1, 77, "2026-12-18T08:00:00+08:00", "[23514] value too long\x1b[2J"}};
  // One message is listed out of three, so the text ends with 2 more.
  stranded.Total = 3;
  std::string text = StatsText(plan, c, a, live, stranded);
  // The whole text is compared, blanks included, so a change to a column's width or title has to
  // be made here too.
  EXPECT_EQ(text,
            "pipe      queued    leased  stranded  unroutable      sent   waiting  delivered    "
            "failed senders status    balance account\n"
            "2              0         0         0           0         0         0          0      "
            "   0     0/1      -     5000.5      ok\n"
            "1             10         2         1           3        50         5         40      "
            "   5     1/2    1/1          0    held\n"
            "9              1         0         0           1         0         0          0      "
            "   0       -      -  unlimited      ok\n"
            "all           11         2         1           4        50         5         40      "
            "   5     1/3      -          -       -\n"
            "pipe 2: waits for its gateway since 2026-12-18T09:01:00+08:00: HTTP 503\n"
            "pipe 1: the gateway holds its account: insufficient\\x1b[2J balance (balance 0, read "
            "2026-12-18T09:00:10+08:00)\n"
            "stranded: pipe 1, message 77 (since 2026-12-18T08:00:00+08:00): [23514] value too "
            "long\\x1b[2J\n"
            "stranded: 2 more\n");
  nlohmann::json j = nlohmann::json::parse(StatsJson(plan, c, a, live, stranded));
  EXPECT_EQ(j["pipes"][0]["account"]["gateway_waiting_since"], "2026-12-18T09:01:00+08:00");
  EXPECT_EQ(j["pipes"][0]["account"]["gateway_cause"], "HTTP 503");
  EXPECT_TRUE(j["pipes"][1]["account"]["gateway_waiting_since"].is_null());
  EXPECT_EQ(j["stranded"]["total"], 3);
  EXPECT_EQ(j["stranded"]["oldest"][0]["serial"], 77);
  EXPECT_EQ(j["stranded"]["oldest"][0]["cause"], "[23514] value too long\x1b[2J");
  ASSERT_EQ(j["pipes"].size(), 3u);
  EXPECT_EQ(j["pipes"][1]["pipe"], 1);
  EXPECT_EQ(j["pipes"][1]["name"], "First");
  EXPECT_EQ(j["pipes"][1]["stranded"], 1);
  EXPECT_EQ(j["pipes"][1]["account"]["held"], true);
  EXPECT_EQ(j["pipes"][1]["account"]["cause"], "insufficient\x1b[2J balance");
  EXPECT_EQ(j["pipes"][1]["account"]["balance"], 0);
  EXPECT_EQ(j["pipes"][1]["account"]["balance_text"], "0");
  EXPECT_EQ(j["pipes"][1]["leased"], 2);
  EXPECT_EQ(j["pipes"][1]["workers"]["send"], nlohmann::json({{"running", 1}, {"wanted", 2}}));
  EXPECT_EQ(j["pipes"][1]["workers"]["status"], nlohmann::json({{"running", 1}, {"wanted", 1}}));
  // Pipe 2 collects no status: JSON says 0 wanted where the table shows a dash.
  EXPECT_EQ(j["pipes"][0]["workers"]["status"]["wanted"], 0);
  EXPECT_EQ(j["pipes"][0]["account"]["balance"], 5000.5);
  EXPECT_EQ(j["pipes"][0]["account"]["checked"], "2026-12-18T09:00:11+08:00");
  EXPECT_TRUE(j["pipes"][2]["account"]["balance"].is_null()) << "not a number";
  EXPECT_EQ(j["pipes"][2]["account"]["balance_text"], "unlimited");
  EXPECT_TRUE(j["pipes"][2]["account"]["checked"].is_null()) << "never read";
  EXPECT_EQ(j["pipes"][2]["unroutable"], 1);
  EXPECT_EQ(j["total"]["queued"], 11);
  EXPECT_EQ(j["total"]["failed"], 5);
}

// A worker's session is named by its client address, pipe and number: only this host's, and
// only the workers the plan wants, count.
TEST(Stats, LiveWorkersAreThisHostsSessionsOfTheWantedWorkers) {
  PipePlan plan;
  plan.Pipes.push_back({1, "First", "", 2, {0}, true, 7});
  plan.Pipes.push_back({3, "Third", "", 1, {0}, false, 7});
  const std::vector<std::string> sessions = {
      "sptavrel 10.0.0.1 pipe 1 worker 1", "sptavrel 10.0.0.2 pipe 1 worker 2",
      "sptavrel 10.0.0.1 pipe 1 worker 3", "sptavrel 10.0.0.1 pipe 3 worker 1",
      "sptavrel 10.0.0.2 status"};
  LiveWorkers live = CountLiveWorkers(plan, sessions, "10.0.0.1");
  EXPECT_EQ(live.Send[1], 1);
  EXPECT_EQ(live.Send[3], 1);
  EXPECT_FALSE(live.Status);
  // The status session is the other host's, so the same list gives true when asked for that
  // address.
  EXPECT_TRUE(CountLiveWorkers(plan, sessions, "10.0.0.2").Status);
}

// The plug-in reads the host's settings from the context it is handed, as InDoubtResend does.
TEST(HostSettings, LowBalanceReachesThePlugInsContext) {
  // Without the section the value is 0. The file is read first and a session built from the
  // result, so both the parsing and the handing on are covered.
  struct Case {
    const char* host_section;
    int32_t low_balance;
  } cases[] = {{"", 0}, {"[Host]\nLowBalance=250\n", 250}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.low_balance);
    testing::TempDir dir;
    testing::WriteFile(dir.File("smshost.ini"),
                       std::string("[Database]\nConnectionString=dbname=x\n") + c.host_section);
    const HostSettings settings = ReadHostSettings(dir.File("smshost.ini"), dir.Path());
    EXPECT_EQ(settings.LowBalance, c.low_balance);
    HostSession session(settings);
    EXPECT_EQ(session.Context()->LowBalance, c.low_balance);
  }
}

TEST(HostSettings, ArchiveWindowReachesThePlugInsContextUpToOneSecond) {
  // 0 and 1000 are both allowed, 1001 is refused, and a missing key gives 20.
  struct Case {
    const char* host_section;
    int32_t window_ms;  // -1: refused
  } cases[] = {{"", 20},
               {"[Host]\nArchiveWindowMs=0\n", 0},
               {"[Host]\nArchiveWindowMs=1000\n", 1000},
               {"[Host]\nArchiveWindowMs=1001\n", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host_section);
    testing::TempDir dir;
    testing::WriteFile(dir.File("smshost.ini"),
                       std::string("[Database]\nConnectionString=dbname=x\n") + c.host_section);
    // The refusal comes while the settings are read, so there is no session to look at in that
    // case.
    if (c.window_ms < 0) {
      EXPECT_THROW(ReadHostSettings(dir.File("smshost.ini"), dir.Path()), SettingsError);
      continue;
    }
    const HostSettings settings = ReadHostSettings(dir.File("smshost.ini"), dir.Path());
    HostSession session(settings);
    EXPECT_EQ(session.Context()->ArchiveWindowMs, c.window_ms);
  }
}

// The status line says which pipe waits for its gateway, since when and what it last answered.
TEST(StatusLineText, APipeWaitingForItsGatewaySaysSo) {
  StatusLine line;
  CountsByPipe c;
  c[1] = {4, 0, 0, 0, 10, 0, 0, 1};
  c[2] = {0, 0, 0, 0, 3, 0, 0, 0};
  // The time is passed in and not read from the clock, which makes the rate below exact.
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::seconds(100);
  // The first call sets the counts and the time that the next one is measured against; its text is
  // not needed.
  line.Next(c, t0);
  c[1].Sent = 20;
  // Sent rose from 10 to 20 in 2 seconds, which is 5.0 a second. The line shows 19 as sent because
  // the 1 that failed is taken off and shown by itself. Pipe 2 did not move and reads 0.0.
  const std::string text =
      line.Next(c, t0 + std::chrono::seconds(2), {{2, {"09:01:00", "HTTP 503"}}});
  EXPECT_EQ(text,
            "pipe 1: sent 19, failed 1, queued 4, 5.0 seg/s | pipe 2: sent 3, failed 0, queued 0, "
            "0.0 seg/s, waits for its gateway since 09:01:00 (HTTP 503)");
}

}  // namespace
}  // namespace sptavrel::host
