// One end-to-end setting for the status worker: a fresh database, the gateway simulator, a host
// context with a real log, and a configuration of pipes pointing at the simulator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/config/tavrel_config.h"
#include "tests/fixtures/gateway_sim.h"
#include "tests/fixtures/host_fixture.h"
#include "tests/fixtures/log_fixture.h"
#include "tests/fixtures/pg_fixture.h"

namespace sptavrel::testing {

inline constexpr const char* kSimUser = "user1";
inline constexpr const char* kSimPassword = "pass1";

class StatusScenario {
 public:
  // `sim_options` come after the one account the pipes use.
  explicit StatusScenario(std::vector<std::string> sim_options, Env& env = DefaultEnv());

  // A pipe at the end of the configuration, pointing at the simulator with its account.
  TTavrelSetItem* AddPipe(int32_t pipe_no, bool use_status_thread, int32_t pause_minute = 0);

  // Submits one segment through the simulator and returns the reference it handed out.
  std::string SendThroughGateway(const std::string& mobile, const std::string& content);
  // Archives a segment the way the send side archives an accepted one ("-99999-", the
  // reference); returns its l_sendserial.
  std::string ArchiveAccepted(const std::string& reference);
  // SendThroughGateway then ArchiveAccepted; returns the serial.
  std::string SeedAccepted(const std::string& content);

  // Replaces doFail_tavrel of the package by one that runs the PL/pgSQL statements, and drops
  // its batch form (doFail_tavrel_batch), as a host that makes doFail_tavrel its own does.
  void ReplaceDoFail(const std::string& package, const std::string& statements);
  // The statement of the real doFail_tavrel, for a replacement that still records the report.
  static constexpr const char* kRecordReport =
      "PERFORM sms_record_report(p_sendserial, p_spstatus, p_reporttime, p_errorcode, "
      "p_errormsg, p_pipeno);";

  std::string Status(const std::string& serial);      // c_spstatus
  std::string ReportCode(const std::string& serial);  // c_sprptcode
  // The serials still waiting for their status within a week (due for a poll or not).
  std::vector<std::string> Awaiting();

  FreshDatabase db;
  GatewaySim sim;
  TestHost host;
  TempDir home;
  TTavrelConfig config;

 private:
  ScopedConfig scoped_;
  int64_t next_serialno_ = 1000;
};

// Quotes a text for SQL written by a test.
std::string SqlText(const std::string& s);

}  // namespace sptavrel::testing
