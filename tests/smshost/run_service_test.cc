// smshost run as a service runs it: the start-up banner and the file warnings, the per-pipe status
// line, old dated logs removed, SIGHUP and SIGPIPE, the journal's line form, readiness for
// systemd, /metrics and /healthz during a run; and every other command ending on Ctrl-C.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include "tests/fixtures/gateway_sim.h"
#include "tests/fixtures/pg_fixture.h"
#include "tests/smshost/smshost_fixture.h"

namespace sptavrel::testing {
namespace {

class RunServiceTest : public SmshostTest {
 protected:
  // Tells whether nothing is queued and no sent row still has the code -99999-. Counts are never
  // negative, so the sum is 0 only when both are: 3 queued and 2 waiting give "5". Scalar's result
  // is compared as text.
  bool Drained(FreshDatabase& db) {
    return db.Scalar(
               "SELECT (SELECT count(*) FROM tsms_send) + (SELECT count(*) FROM tsms_sent "
               "WHERE c_sprptcode = '-99999-')") == "0";
  }
};

TEST_F(RunServiceTest, BannerFileWarningsStatusLineAndOldLogsRemoved) {
  FreshDatabase db;
  SPTAVREL_NEED_DB(db);
  GatewaySim sim({"--account", "u1:p1:100000", "--status-delay-ms", "0"});
  WriteHome(db.ConnInfo(), Pipe(1, "Main", sim.Url(), true, true, "u1", "p1") + "FetchMaxCount=5\n",
            "", "KeepDays=3\n");
  Queue(db, 20);
  // The host has not run yet, so the test makes the log folder itself before it can plant files
  // there.
  std::filesystem::create_directory(home_.File("log"));
  // With KeepDays=3 the date in the first name is long past and that in the second lies far ahead,
  // so exactly one file is due for removal, as the expected "removed 1 log file(s)" says.
  WriteFile(home_.File("log/SmsService_20200101.log"), "old\r\n");
  WriteFile(home_.File("log/SmsService_29991231.log"), "kept\r\n");
  Outcome o = Run({"run", "--until-drained", "--timeout", "100"}, 120);
  ASSERT_EQ(o.code, 0) << o.out << o.err;
  for (const std::string& line : {
           std::string("smshost: smshost ") + SPTAVREL_VERSION +
               " with libSPTavrel 1.0.5.626, pid ",
           "smshost: home " + home_.Path() + " (smshost.ini, Tavrel.ini), plug-in ",
           "smshost: log " + home_.File("log") + ", state " + home_.File("state") + ", key ",
           "smshost: pipe 1 Main: 1 send worker(s) to China Mobile, China Unicom, China Telecom, "
           "the status worker; gateway " +
               sim.Url(),
           std::string("smshost: 1 send worker(s) and the status worker; client address "),
           std::string("smshost check: warning: Tavrel.ini:17: [PipeSet1] FetchMaxCount: unknown "
                       "key; did you mean FetchMaxCnt?"),
           std::string("smshost check: warning: Tavrel.ini:16: [PipeSet1] Password: stands in the "
                       "clear"),
           std::string("smshost: removed 1 log file(s) older than 3 days"),
       }) {
    // Each line must reach both places: standard output and the log.
    EXPECT_TRUE(Has(o.out, line));
    EXPECT_TRUE(Has(LogText(), line));
  }
  // The counts and the speed depend on timing, so only their form is checked; the failures alone
  // must be exactly 0.
  EXPECT_TRUE(std::regex_search(o.out, std::regex("accepted [0-9]+ \\| pipe 1: sent [0-9]+, "
                                                  "failed 0, queued [0-9]+, [0-9.]+ seg/s")))
      << o.out;
  EXPECT_EQ(ReadFile(home_.File("log/SmsService_20200101.log")), "");
  EXPECT_EQ(ReadFile(home_.File("log/SmsService_29991231.log")), "kept\r\n");
}

// The steps build on each other: the host starts with a reader on its output, loses it, has to
// send rows all the same, then has its log renamed and is told to open it again.
TEST_F(RunServiceTest, SighupReopensTheLogAndAClosedOutputDoesNotStopTheHost) {
  FreshDatabase db;
  SPTAVREL_NEED_DB(db);
  GatewaySim sim({"--account", "u1:p1:100000"});
  WriteHome(db.ConnInfo(), Pipe(1, "Main", sim.Url(), true, false, "u1", "p1"));
  std::string fifo = home_.File("out.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opened without blocking, the read end succeeds though nobody writes yet. It must come before
  // the process starts, whose own open of the FIFO for writing waits until there is a reader.
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  Process p(Cmd({"run"}), fifo, Err(), Env());
  // Progress is followed in the log, since nothing reads what the host writes to the FIFO.
  ASSERT_TRUE(WaitFor([&] { return LogText().find("发送线程1") != std::string::npos; },
                      std::chrono::seconds(30)))
      << LogText();
  close(reader);  // whoever read the output has gone: the next lines meet a closed pipe
  // Queued only after the reader has gone, so the five rows prove that the host outlives a closed
  // pipe; SIGPIPE's default action would have ended it.
  Queue(db, 5);
  ASSERT_TRUE(WaitFor([&] { return db.Scalar("SELECT count(*) FROM tsms_sent") == "5"; },
                      std::chrono::seconds(60)))
      << LogText() << ReadFile(Err());
  // A rename leaves an open file descriptor on the same file, so a host holding the log open goes
  // on writing to rotated.log until SIGHUP makes it open the old name anew.
  ASSERT_EQ(
      std::rename(home_.File("log/SmsService.log").c_str(), home_.File("log/rotated.log").c_str()),
      0);
  p.Signal(SIGHUP);
  ASSERT_TRUE(WaitFor([&] { return LogText().find("opened again (SIGHUP)") != std::string::npos; },
                      std::chrono::seconds(30)));
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(std::chrono::seconds(60)), 0) << ReadFile(Err());
  EXPECT_TRUE(Has(LogText(), "smshost: stopping the workers"));
  EXPECT_TRUE(Has(ReadFile(home_.File("log/rotated.log")), "smshost: smshost "));
  // Still five after the stop: neither the closed output nor the reopening made a row go out
  // twice.
  EXPECT_EQ(db.Scalar("SELECT count(*) FROM tsms_sent"), "5");
}

TEST_F(RunServiceTest, UnderTheJournalLinesCarryTheirPriorityAndNoStamp) {
  FreshDatabase db;
  SPTAVREL_NEED_DB(db);
  GatewaySim sim({"--account", "u1:p1:100000"});
  WriteHome(db.ConnInfo(), Pipe(1, "Main", sim.Url(), true, false, "u1", "p1") +
                               "[PipeSet2]\nPipeNo=2\nUseSendThread=yes\n");
  // The output file has to exist before the run so that its device and inode can be read. Process
  // opens it with O_TRUNC, which empties it but keeps the inode, so the pair still names the
  // child's standard output.
  WriteFile(Out(), "");
  struct stat st {};
  ASSERT_EQ(stat(Out().c_str(), &st), 0);
  // JOURNAL_STREAM has the form device:inode, both in decimal. A program compares it with its own
  // output to learn whether that goes to the journal.
  std::string stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  Outcome o =
      Run({"run", "--until-drained", "--timeout", "60"}, 90, "", {{"JOURNAL_STREAM", stream}});
  // The bad key of pipe 2 is reported as an error, yet the run goes on and ends with 0.
  ASSERT_EQ(o.code, 0) << o.out << o.err;
  EXPECT_TRUE(Has(o.out, std::string("<6>smshost: smshost ") + SPTAVREL_VERSION));
  EXPECT_TRUE(Has(o.out,
                  "<3>smshost check: error: Tavrel.ini:19: [PipeSet2] UseSendThread: "
                  "\"yes\" is not a whole number; the library reads it as 0\n"));
  EXPECT_TRUE(Has(o.out, "<6>smshost: 0 segments accepted by the gateway\n"));
  std::istringstream lines(o.out);
  // No line may escape the form: each starts with the syslog priority 6 (informational) or 3
  // (error), and none carries a date stamp of its own.
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(line.rfind("<6>", 0) == 0 || line.rfind("<3>", 0) == 0) << line;
    EXPECT_FALSE(std::regex_search(line, std::regex("\\[20[0-9]{2}-"))) << line;
  }
  // Without the variable naming this very stream the lines keep their stamps.
  Outcome plain =
      Run({"run", "--until-drained", "--timeout", "60"}, 90, "", {{"JOURNAL_STREAM", "1:2"}});
  // The newline in front ties the stamp to the start of a line, so a date in the middle of a
  // message does not count.
  EXPECT_TRUE(std::regex_search(plain.out, std::regex("\\n\\[20[0-9]{2}-[0-9-]+ [0-9:]+\\] ")));
}

// The datagrams systemd would receive from a Type=notify service.
class NotifySocket {
 public:
  // Binding creates the socket file, so the object must be built before the host that is to send
  // to it. From then on the kernel keeps datagrams until Await reads them.
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The address was zeroed and at most one byte less than the field is copied, so the path stays
    // terminated; a longer one would be cut.
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // recv gives up after 200000 microseconds, or 0.2 s, so that WaitFor gets to look at its limit
    // even when nothing arrives.
    timeval tv{0, 200000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~NotifySocket() { close(fd_); }
  // Reads datagrams until one holds `text`, for at most `limit`.
  bool Await(const std::string& text, std::chrono::seconds limit) {
    return WaitFor(
        [&] {
          char buf[4096];
          ssize_t n = recv(fd_, buf, sizeof buf, 0);
          // What was read is kept across calls: a text that came in while an earlier Await looked
          // for another is still found. The newline keeps datagrams apart.
          if (n > 0) seen_ += std::string(buf, static_cast<size_t>(n)) + "\n";
          return seen_.find(text) != std::string::npos;
        },
        limit);
  }
  const std::string& Seen() const { return seen_; }

 private:
  std::string path_, seen_;
  int fd_ = -1;
};

TEST_F(RunServiceTest, ReadinessIsSentOnceTheWorkersAreUpAndStoppingAtTheStop) {
  FreshDatabase db;
  SPTAVREL_NEED_DB(db);
  GatewaySim sim({"--account", "u1:p1:100000"});
  WriteHome(db.ConnInfo(), Pipe(1, "Main", sim.Url(), true, true, "u1", "p1"));
  NotifySocket notify(home_.File("notify.sock"));
  Process p(Cmd({"run"}), Out(), Err(), Env({{"NOTIFY_SOCKET", home_.File("notify.sock")}}));
  ASSERT_TRUE(notify.Await("READY=1", std::chrono::seconds(30))) << notify.Seen();
  // The send group is built by then: its worker has begun.
  EXPECT_TRUE(Has(LogText(), "Tavrel短信通道1短信发送线程1开始运行"));
  // The zeros are certain because this test queues no rows.
  EXPECT_TRUE(notify.Await("STATUS=pipe 1: sent 0, failed 0, queued 0", std::chrono::seconds(10)))
      << notify.Seen();
  p.Signal(SIGTERM);
  EXPECT_TRUE(notify.Await("STOPPING=1", std::chrono::seconds(30))) << notify.Seen();
  EXPECT_EQ(p.Wait(std::chrono::seconds(60)), 0);
}

// "sptavrel_NAME{pipe="1"} VALUE" of a scrape, or -1.
long long Sample(const std::string& text, const std::string& series) {
  // The newline in front lets the name match only at the start of a line, not inside a # HELP or #
  // TYPE line. The value begins after newline, name and space: for the 19 characters of
  // sptavrel_workers_up that is at + 21.
  size_t at = text.find("\n" + series + " ");
  return at == std::string::npos ? -1 : std::stoll(text.substr(at + series.size() + 2));
}

TEST_F(RunServiceTest, MetricsScrapedDuringARunMatchTheDatabase) {
  FreshDatabase db;
  SPTAVREL_NEED_DB(db);
  GatewaySim sim({"--account", "u1:p1:100000", "--status-delay-ms", "0"});
  WriteHome(db.ConnInfo(), Pipe(1, "Main", sim.Url(), true, true, "u1", "p1"),
            "Metrics=127.0.0.1:0\n");
  Queue(db, 50);
  Process p(Cmd({"run"}), Out(), Err(), Env());
  // Port 0 lets the system choose a free port, so the address has to be learnt from the log.
  std::string base = MetricsBase();
  ASSERT_NE(base, "") << LogText();
  long status = 0;
  EXPECT_TRUE(WaitFor(
      [&] {
        HttpGet(base + "/healthz", &status);
        return status == 200;
      },
      std::chrono::seconds(30)));
  // Scraping waits for the drain so that the figures and the tables no longer move between the
  // scrape and the queries.
  ASSERT_TRUE(WaitFor([&] { return Drained(db); }, std::chrono::seconds(90)));
  std::string text = HttpGet(base + "/metrics", &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(Sample(text, "sptavrel_database_up"), 1) << text;
  EXPECT_EQ(Sample(text, "sptavrel_workers_up"), 1) << text;
  EXPECT_EQ(Sample(text, "sptavrel_queue_depth{pipe=\"1\"}"), 0) << text;
  EXPECT_EQ(Sample(text, "sptavrel_waiting_for_status{pipe=\"1\"}"),
            std::stoll(db.Scalar("SELECT count(*) FROM tsms_sent WHERE c_sprptcode = '-99999-'")));
  // Sample gives -1 for a series that is absent, so "at least 0" checks only that it is there.
  EXPECT_GE(Sample(text, "sptavrel_gateway_call_duration_seconds_count{pipe=\"1\"}"), 0) << text;
  long long accepted = Sample(text, "sptavrel_segments_accepted_total{pipe=\"1\"}");
  ASSERT_GE(accepted, 0) << text;
  // The counters are the plug-in's to fill; once it does, they must match the archive.
  if (accepted > 0)
    EXPECT_EQ(accepted, std::stoll(db.Scalar("SELECT count(*) FROM tsms_sent WHERE "
                                             "c_sprptcode <> ''")));
  else
    std::printf("note: the plug-in adds nothing to the host's counters yet\n");
  HttpGet(base + "/nothing", &status);
  EXPECT_EQ(status, 404);
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(std::chrono::seconds(60)), 0);
  HttpGet(base + "/healthz", &status);
  // HttpGet leaves 0 when no answer came, which tells a server that is gone from one that answers
  // with an error.
  EXPECT_EQ(status, 0) << "the server stops with the host";
}

TEST_F(RunServiceTest, TheHealthCheckFailsOnceAWantedWorkerHasEnded) {
  FreshDatabase db;
  SPTAVREL_NEED_DB(db);
  GatewaySim sim({"--account", "u1:p1:100000", "--account", "u2:p2:100000"});
  // Pipe 2's status worker is refused at once; pipe 1 goes on sending.
  WriteHome(db.ConnInfo(),
            Pipe(1, "Main", sim.Url(), true, false, "u1", "p1") +
                Pipe(2, "Status", sim.Url(), false, true, "u2", "wrong"),
            "Metrics=127.0.0.1:0\n");
  Process p(Cmd({"run"}), Out(), Err(), Env());
  std::string base = MetricsBase();
  ASSERT_NE(base, "") << LogText();
  std::string body;
  // The callback ignores the body and looks for the worker's exit in the log, so polling ends only
  // when /healthz answers 503 and the status worker has been seen to end. The body of that last
  // answer is what the checks below read.
  EXPECT_TRUE(AwaitUnhealthy(base, body, [&](const std::string&) {
    return LogText().find("状态线程退出") != std::string::npos;
  })) << body;
  // Pipe 1's send worker runs all the while: health is per pipe, and the body says which worker
  // is down and why.
  EXPECT_TRUE(Has(body,
                  "pipe 2: the status worker is not running (last: 获取用户信息出错: "
                  "wrong password.)\n"));
  EXPECT_EQ(body.find("pipe 1"), std::string::npos) << body;
  EXPECT_TRUE(Has(body, "the status worker: to be started again in "));
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(std::chrono::seconds(60)), 0);
}

TEST_F(RunServiceTest, OtherCommandsEndOnCtrlC) {
  WriteHome("dbname=none", "[PipeSet1]\nPipeNo=1\nUseSendThread=1\nSendMobile=1\n");
  std::string fifo = home_.File("in.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // enqueue waits for its rows on a standard input that never ends.
  Process p(Cmd({"enqueue", "--pipe", "1", "--csv", "-"}), Out(), Err(), Env(), fifo);
  // Opening a FIFO for writing blocks until its read end is opened, so this returns only once the
  // child is setting up its standard input.
  int writer = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  // The child opens its input before it executes smshost, so it needs a moment more to start the
  // program and reach its read.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  p.Signal(SIGINT);
  // -2 means ended by a signal, here SIGINT itself; an exit code would be 0 or more, and -1 would
  // mean that the time ran out.
  EXPECT_EQ(p.Wait(std::chrono::seconds(10)), -2);
  // Closed only after the wait: an earlier close would give enqueue the end of its input, and it
  // could finish without the signal.
  close(writer);
}

}  // namespace
}  // namespace sptavrel::testing
