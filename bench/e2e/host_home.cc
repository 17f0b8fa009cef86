/*
 * Composes the two configuration files as plain strings and writes them into the home folder.
 * Account names and passwords come from PipeUser and PipePassword both here and in
 * GatewayAccountArgs, so the host and the simulator agree as long as they use the same pipe
 * numbers.
 */
#include "bench/e2e/host_home.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/text/text.h"

namespace sptavrel::e2e {
namespace {

void WriteFile(const std::string& path, const std::string& body) {
  std::ofstream out(path, std::ios::trunc);
  out << body;
  // The flush pushes buffered text out so that a write error shows here, where it can throw; the
  // destructor would swallow it. A file that failed to open is caught by the same test.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::string SmshostIni(const HostPlan& plan, const TContentSettings& c) {
  return "[Database]\nConnectionString=" + plan.ConnInfo + "\n[Log]\nFolder=" + plan.Home +
         "/log\nDaily=1\nFixedName=1\n[Host]\nLoginName=" + plan.LoginName +
         "\nUplinkSelector=0\n[Content]\nSegmentLength=" + std::to_string(c.SegmentLength) +
         "\nExactCut=" + (c.ExactCut ? "1" : "0") + "\nNumbering=" + (c.Numbering ? "1" : "0") +
         "\nNumberingPattern=" + text::Utf16ToUtf8(c.NumberingPattern) +
         "\nMobilePrefixes=" + c.MobilePrefixes + "\nUnicomPrefixes=" + c.UnicomPrefixes +
         "\nTelecomPrefixes=" + c.TelecomPrefixes + "\n";
}

// The pipe number sets the section name, PipeNo and the account, so it must be unique within one
// Tavrel.ini.
std::string PipeSection(const HostPlan& plan, int32_t pipe, bool status) {
  const std::string n = std::to_string(pipe);
  return "[PipeSet" + n + "]\nPipeNo=" + n + "\nPipeName=Bench" + n +
         "\nDownWebAddresss=" + plan.GatewayUrl +
         "\nUseSendThread=1\nUseStatusThread=" + (status ? "1" : "0") +
         "\nSendThreadCnt=" + std::to_string(plan.WorkersPerPipe) +
         "\nUseLong=0\nSendMobile=1\nSendUnicom=1\nSendTelecom=1\nFetchMaxCnt=" +
         std::to_string(plan.FetchMaxCnt) +
         "\nFetchPauseSecond=0\nStatusPauseMinute=0\nInDay=7\nUserName=" + PipeUser(pipe) +
         "\nPassword=" + PipePassword(pipe) + "\n";
}

}  // namespace

std::string PipeUser(int32_t pipe) { return "bench" + std::to_string(pipe); }
std::string PipePassword(int32_t pipe) { return "secret" + std::to_string(pipe); }

std::vector<std::string> GatewayAccountArgs(int32_t pipes) {
  std::vector<std::string> args;
  // Accounts cover 1 to pipes without gaps, so a host listing PipeNumbers {3, 4} needs at least 4
  // here.
  for (int32_t p = 1; p <= pipes; ++p) {
    args.push_back("--account");
    args.push_back(PipeUser(p) + ":" + PipePassword(p) + ":1000000000");
  }
  return args;
}

void WriteHostHome(const HostPlan& plan, const TContentSettings& content) {
  std::filesystem::create_directories(plan.Home);
  WriteFile(plan.Home + "/smshost.ini", SmshostIni(plan, content));
  std::vector<int32_t> numbers = plan.PipeNumbers;
  if (numbers.empty())
    for (int32_t p = 1; p <= plan.Pipes; ++p) numbers.push_back(p);
  std::string pipes;
  // The status worker goes by position, not by number: for {3, 4} pipe 3 gets UseStatusThread=1
  // and pipe 4 gets 0.
  for (size_t i = 0; i < numbers.size(); ++i) pipes += PipeSection(plan, numbers[i], i == 0);
  WriteFile(plan.Home + "/Tavrel.ini", pipes);
}

}  // namespace sptavrel::e2e
