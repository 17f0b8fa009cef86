/*
 * Builds the world a status worker test runs in and reads back what the worker did to it. A text
 * submitted to the simulator yields a reference, the reference is archived as a waiting row in
 * tsms_sent, and the row's serial is the handle for later queries. Serials are joined into the SQL
 * unquoted, so pass only those the database returned.
 */
#include "tests/status/status_scenario.h"

#include <stdexcept>

#include "platform/text/text.h"
#include "src/common/untpub.h"
#include "src/contracts/tavrel_calls.h"

namespace sptavrel::testing {
namespace {

std::vector<std::string> SimArgs(std::vector<std::string> options) {
  std::vector<std::string> args = {"--account",
                                   std::string(kSimUser) + ":" + kSimPassword + ":1000000"};
  args.insert(args.end(), options.begin(), options.end());
  return args;
}

}  // namespace

// Doubles embedded quotes, so O'Brien becomes 'O''Brien'.
std::string SqlText(const std::string& s) { return "'" + text::ReplaceAll(s, "'", "''") + "'"; }

// Members are built in their declared order, which matters here: host needs the database's
// connection string, config a path under home, and scoped_ the address of config. Being last of
// these, scoped_ also ends before config is destroyed.
StatusScenario::StatusScenario(std::vector<std::string> sim_options, Env& env)
    : sim(SimArgs(std::move(sim_options))),
      host(db.ConnInfo(), env),
      config(home.Path() + "/Tavrel.ini"),
      scoped_(&config) {}

// The returned entry can still be changed, as tests do that point DownWebAddresss at a
// GatewayFront before starting the worker.
TTavrelSetItem* StatusScenario::AddPipe(int32_t pipe_no, bool use_status_thread,
                                        int32_t pause_minute) {
  TTavrelSetItem* item = config.Sets.Add();
  item->PipeNo = pipe_no;
  item->PipeName.set("pipe" + std::to_string(pipe_no));
  item->DownWebAddresss.set(sim.Url());
  item->UseStatusThread = use_status_thread;
  item->StatusPauseMinute = pause_minute;
  item->InDay = 7;
  item->UserName.set(kSimUser);
  item->Password.set(kSimPassword);
  return item;
}

// Logs in anew on each call and talks to the simulator directly, whatever address a pipe was
// given. A refusal throws, so a test stops at its seeding rather than waiting for a status that
// cannot come.
std::string StatusScenario::SendThroughGateway(const std::string& mobile,
                                               const std::string& content) {
  auto account =
      ParseAccountInfo(GatewayGetInfo(sim.Url(), kSimUser, TEncrypt::MD5Digest(kSimPassword)));
  if (!account) throw std::runtime_error("the simulator refused the account");
  std::string reply =
      GatewaySend(sim.Url(), account->AccountNo, account->AccountRef, mobile, content);
  if (!IsSendAccepted(reply)) throw std::runtime_error("not accepted: " + reply);
  return SendReference(reply);
}

// The literals 44 and '-99999-' and the current send date are what Awaiting selects by; change
// them together.
std::string StatusScenario::ArchiveAccepted(const std::string& reference) {
  int64_t serialno = next_serialno_++;
  return db.Scalar(
      "INSERT INTO tsms_sent (l_serialno, l_order, l_pipe, l_childpipe, c_mobile, c_content,"
      " c_user, c_spseq1, c_spstatus, c_sprptcode, d_senddate) VALUES (" +
      std::to_string(serialno) + ", 1, 44, 1, '13800138000', 'text', 'tester', " +
      SqlText(reference) + ", '', '-99999-', now()) RETURNING l_sendserial");
}

std::string StatusScenario::SeedAccepted(const std::string& content) {
  return ArchiveAccepted(SendThroughGateway("13800138000", content));
}

void StatusScenario::ReplaceDoFail(const std::string& package, const std::string& statements) {
  // As a host that makes doFail_tavrel its own does: the batch form goes, so that every report
  // goes through the replacement.
  db.Exec("DROP PROCEDURE " + package + ".dofail_tavrel_batch");
  db.Exec("DROP PROCEDURE " + package + ".dofail_tavrel");
  // The statements are pasted between $$ marks, so they must not contain $$ themselves, and each
  // needs its closing semicolon.
  db.Exec("CREATE PROCEDURE " + package +
          ".dofail_tavrel(p_sendserial varchar, p_spstatus varchar, p_reporttime varchar,"
          " p_errorcode varchar, p_errormsg varchar, p_pipeno varchar) LANGUAGE plpgsql AS"
          " $$ BEGIN " +
          statements + " END $$");
}

std::string StatusScenario::Status(const std::string& serial) {
  return db.Scalar("SELECT c_spstatus FROM tsms_sent WHERE l_sendserial = " + serial);
}

std::string StatusScenario::ReportCode(const std::string& serial) {
  return db.Scalar("SELECT c_sprptcode FROM tsms_sent WHERE l_sendserial = " + serial);
}

// The 7 days match the InDay that AddPipe sets. Tests take an empty result as the sign that the
// worker has finished.
std::vector<std::string> StatusScenario::Awaiting() {
  std::vector<std::string> serials;
  for (auto& row : db.Rows("SELECT l_sendserial FROM tsms_sent WHERE l_pipe = 44 AND "
                           "c_sprptcode = '-99999-' AND d_senddate >= localtimestamp - "
                           "interval '7 days' ORDER BY 1"))
    serials.push_back(row.at(0));
  return serials;
}

}  // namespace sptavrel::testing
