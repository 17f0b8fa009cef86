// The /metrics text as a scraper reads it: every family of the workers' counters, the
// delivery reports, the build and the process, with the names and labels dashboards rely on.
#include <gtest/gtest.h>

#include <string>

#include "tools/smshost/metrics.h"

namespace sptavrel::host {
namespace {

// The newline on each side makes this a whole-line match, so a value of 1 is not found in 12, nor
// a name inside a longer one. A line that opens the text has no newline before it and is not
// matched.
bool HasLine(const std::string& text, const std::string& line) {
  return text.find("\n" + line + "\n") != std::string::npos;
}

TEST(MetricsText, EveryCounterOfAPipeShowsUnderItsNameAndLabels) {
  THostMetrics m;
  TPipeMetrics& p = m.ForPipe(1);
  p.Accepted = 40;
  // One Refused, two Transport and one HttpStatus make a rejected total of 4: AddRejected moves
  // the total and the count of its cause together. No call here uses the other cause, whose series
  // must still show, at 0.
  p.AddRejected(TRejectCause::Refused);
  p.AddRejected(TRejectCause::Transport);
  p.AddRejected(TRejectCause::Transport);
  p.AddRejected(TRejectCause::HttpStatus);
  p.ArchiveRetries = 3;
  p.Reconnections = 2;
  p.HeldSends = 5;
  // Hold times are in microseconds: 3,500,000 - 1,000,000 shows as 2.5 seconds. The hold is over
  // before the text is rendered, so account_held is back to 0.
  p.HoldBegan(1'000'000);
  p.HoldEnded(3'500'000);
  p.InDoubt = 7;
  p.Stranded = 1;
  p.LastAcceptedUnixMicros = 1'700'000'000'250'000;
  p.Balance = 12;
  // 3000 us is 0.003 s and falls in the 0.005 bucket; 20 s is past the bound of 10 and counts
  // under +Inf alone. Buckets are cumulative, so 10 still reads 1 while +Inf reads 2.
  p.AddLatency(3000);
  p.AddLatency(20'000'000);
  m.Delivered = 30;
  m.Undelivered = 4;
  MetricsView view;
  // The quote in the first name must come out escaped in the label. Pipe 2 is never touched
  // through ForPipe, yet being listed here is enough to give it series at 0.
  view.Pipes = {{1, "Ma\"in"}, {2, "Idle"}};
  CountsByPipe db;
  db[1].Queued = 9;
  db[1].Waiting = 6;
  view.Database = &db;
  view.WorkersUp = true;
  const std::string text = RenderMetrics(m, view);
  for (const char* line : {
           "sptavrel_segments_accepted_total{pipe=\"1\"} 40",
           "sptavrel_segments_rejected_total{pipe=\"1\"} 4",
           "sptavrel_segments_rejected_by_cause_total{cause=\"refused\",pipe=\"1\"} 1",
           "sptavrel_segments_rejected_by_cause_total{cause=\"transport\",pipe=\"1\"} 2",
           "sptavrel_segments_rejected_by_cause_total{cause=\"http_status\",pipe=\"1\"} 1",
           "sptavrel_segments_rejected_by_cause_total{cause=\"other\",pipe=\"1\"} 0",
           "sptavrel_archive_retries_total{pipe=\"1\"} 3",
           "sptavrel_database_reconnections_total{pipe=\"1\"} 2",
           "sptavrel_sends_held_total{pipe=\"1\"} 5",
           "sptavrel_account_holds_total{pipe=\"1\"} 1",
           "sptavrel_account_hold_seconds_total{pipe=\"1\"} 2.5",
           "sptavrel_segments_in_doubt_total{pipe=\"1\"} 7",
           "sptavrel_messages_stranded_total{pipe=\"1\"} 1",
           "sptavrel_last_accepted_timestamp_seconds{pipe=\"1\"} 1700000000.25",
           "sptavrel_account_balance{pipe=\"1\"} 12",
           "sptavrel_account_held{pipe=\"1\"} 0",
           "sptavrel_account_held{pipe=\"2\"} 0",
           "sptavrel_segments_delivered_total 30",
           "sptavrel_segments_undelivered_total 4",
           "sptavrel_gateway_call_duration_seconds_bucket{pipe=\"1\",le=\"0.005\"} 1",
           "sptavrel_gateway_call_duration_seconds_bucket{pipe=\"1\",le=\"10\"} 1",
           "sptavrel_gateway_call_duration_seconds_bucket{pipe=\"1\",le=\"+Inf\"} 2",
           "sptavrel_gateway_call_duration_seconds_count{pipe=\"1\"} 2",
           "sptavrel_gateway_call_duration_seconds_sum{pipe=\"1\"} 20.003",
           "sptavrel_queue_depth{pipe=\"1\"} 9",
           "sptavrel_waiting_for_status{pipe=\"1\"} 6",
           "sptavrel_queue_depth{pipe=\"2\"} 0",
           "sptavrel_pipe_info{name=\"Ma\\\"in\",pipe=\"1\"} 1",
           "sptavrel_database_up 1",
           "sptavrel_workers_up 1",
           "sptavrel_build_info{library=\"1.0.5.626\",version=\"" SPTAVREL_VERSION "\"} 1",
           "# TYPE sptavrel_segments_delivered_total counter",
           "# TYPE sptavrel_gateway_call_duration_seconds histogram",
           "# TYPE process_cpu_seconds_total counter",
       })
    EXPECT_TRUE(HasLine(text, line)) << line << "\n" << text;
  // No balance before one was read, no accept time before the first accept.
  EXPECT_EQ(text.find("sptavrel_account_balance{pipe=\"2\"}"), std::string::npos);
  EXPECT_EQ(text.find("sptavrel_last_accepted_timestamp_seconds{pipe=\"2\"}"), std::string::npos);
  // Process values differ from run to run, so just the presence of each family is checked. The
  // space after the name asks for a sample without labels.
  for (const char* family :
       {"process_resident_memory_bytes ", "process_open_fds ", "process_max_fds ",
        "process_start_time_seconds ", "process_virtual_memory_bytes "})
    EXPECT_NE(text.find(std::string("\n") + family), std::string::npos) << family;
}

TEST(MetricsText, AHoldIsCountedOnceForThePipeHoweverManyWorkersMeetIt) {
  TPipeMetrics p(1);
  // The second begin neither counts another hold nor moves the start, and the first end closes the
  // hold: 4,000,000 - 1,000,000 = 3,000,000. The end at 4,100,000 adds nothing.
  p.HoldBegan(1'000'000);
  p.HoldBegan(1'500'000);  // a second worker of the pipe is held too
  p.HoldEnded(4'000'000);
  p.HoldEnded(4'100'000);  // and signs in positive after the first
  EXPECT_EQ(p.Holds.load(), 1u);
  EXPECT_EQ(p.HoldMicros.load(), 3'000'000u);
}

}  // namespace
}  // namespace sptavrel::host
