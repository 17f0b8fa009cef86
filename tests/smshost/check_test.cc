// smshost check on broken files: what each mistake is reported as, one line each, with its line.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/protect/protect.h"
#include "tests/fixtures/scratch_dir.h"
#include "tools/smshost/smshost_ini_check.h"
#include "tools/smshost/tavrel_ini_check.h"

namespace sptavrel::host {
namespace {

using sptavrel::testing::TempDir;
using sptavrel::testing::WriteFile;

// Feeds small ini texts to the two checkers and compares the rendered findings word for word.
// Smshost and Tavrel each write the text into the test's own folder and check it there; Problems
// then drops the Ok findings and keeps the rest in order. Base and Pipe supply the sound lines and
// a case adds or changes a few, so a second, unexpected finding fails the case as well. Pipe
// protects its password with the key named by SPTAVREL_KEYFILE, which is why SetUp sets that
// before a test body runs.
class CheckFiles : public ::testing::Test {
 protected:
  // Protecting and checking must use the same key, or the password in Pipe would be reported as
  // one that does not open.
  void SetUp() override { setenv("SPTAVREL_KEYFILE", dir_.File("machine.key").c_str(), 1); }
  // The variable belongs to the whole process: left set, it would point later tests into this
  // test's folder.
  void TearDown() override { unsetenv("SPTAVREL_KEYFILE"); }

  // Each call overwrites the file of the call before, so one fixture serves a whole table of
  // cases.
  Findings Smshost(const std::string& text) {
    WriteFile(dir_.File("smshost.ini"), text);
    return CheckSmshostIni(dir_.File("smshost.ini"), dir_.Path());
  }
  Findings Tavrel(const std::string& text) {
    WriteFile(dir_.File("Tavrel.ini"), text);
    return CheckTavrelIni(dir_.File("Tavrel.ini")).Found;
  }
  std::string Base() const {
    return "[Database]\nConnectionString=dbname=sms\n[Log]\nFolder=" + dir_.Path() + "/log\n";
  }
  static std::string Pipe(const std::string& extra) {
    return "[PipeSet1]\nPipeNo=1\nPipeName=Main\nDownWebAddresss=http://127.0.0.1:1/t\n"
           "UseSendThread=1\nSendThreadCnt=1\nSendMobile=1\nUserName=u\nPassword=" +
           protect::Protect("p") + "\n" + extra;
  }

  TempDir dir_;
};

// Serves as a failure message, and so includes the Ok findings that Problems leaves out.
std::string Listed(const Findings& found) {
  std::string out;
  for (const Finding& f : found) out += Render(f) + "\n";
  return out;
}

// Exactly the findings that are not "ok", rendered.
std::vector<std::string> Problems(const Findings& found) {
  std::vector<std::string> out;
  for (const Finding& f : found)
    if (f.Level != Severity::Ok) out.push_back(Render(f));
  return out;
}

struct Case {
  const char* what;
  std::string text;      // the whole file
  // May be empty only in the Tavrel.ini table, whose loop turns that into "no problem"; the
  // smshost.ini loop would wait for one finding with empty text.
  std::string expected;  // the one problem reported, rendered
};

TEST_F(CheckFiles, ASoundPairOfFilesHasNoProblem) {
  EXPECT_EQ(
      Problems(Smshost(Base() + "[Host]\nMetrics=127.0.0.1:9464\nUplinkSelector=1\nLowBalance=500\n"
                                "[Advert1]\nText=x\nEndDate=2027-01-31\n[Advert2]\nText=y\n")),
      std::vector<std::string>{});
  Findings tavrel = Tavrel(Pipe("UseStatusThread=1\n"));
  EXPECT_EQ(Problems(tavrel), std::vector<std::string>{}) << Listed(tavrel);
}

TEST_F(CheckFiles, MistakesInSmshostIni) {
  Case cases[] = {
      {"typo in a section", Base() + "[Hots]\nLoginName=x\n",
       "warning: smshost.ini:5: [Hots]: unknown section; did you mean [Host]?"},
      {"unknown section", Base() + "[Frobnicate]\n",
       "warning: smshost.ini:5: [Frobnicate]: unknown section; smshost does not read it"},
      {"typo in a key", Base() + "MaxLine=5\n",
       "warning: smshost.ini:5: [Log] MaxLine: unknown key; did you mean MaxLines?"},
      {"not a number", Base() + "MaxLines=many\n",
       "error: smshost.ini:5: [Log] MaxLines: \"many\" is not a whole number"},
      {"negative", Base() + "KeepDays=-1\n",
       "error: smshost.ini:5: [Log] KeepDays: \"-1\" must not be negative"},
      {"flag not a number", Base() + "[Host]\nInDoubtResend=yes\n",
       "error: smshost.ini:6: [Host] InDoubtResend: \"yes\" is not a whole number"},
      {"low balance not a count", Base() + "[Host]\nLowBalance=-5\n",
       "error: smshost.ini:6: [Host] LowBalance: \"-5\" must not be negative"},
      {"metrics address", Base() + "[Host]\nMetrics=localhost\n",
       "error: smshost.ini:6: [Host] Metrics: \"localhost\" is not HOST:PORT (for example "
       "127.0.0.1:9464)"},
      {"selector", Base() + "[Host]\nUplinkSelector=2\n",
       "warning: smshost.ini:6: [Host] UplinkSelector: \"2\" is neither 0 nor 1"},
      {"prefixes", Base() + "[Content]\nMobilePrefixes=138,13a\n",
       "error: smshost.ini:6: [Content] MobilePrefixes: \"138,13a\" is not a comma list of number "
       "prefixes"},
      {"segment length", Base() + "[Content]\nSegmentLength=0\n",
       "error: smshost.ini:6: [Content] SegmentLength: \"0\" must be 1 or more"},
      {"date", Base() + "[Advert1]\nEndDate=2027/01/31\n",
       "error: smshost.ini:6: [Advert1] EndDate: \"2027/01/31\" is not a date yyyy-mm-dd"},
      {"advert gap", Base() + "[Advert1]\nText=a\n[Advert3]\nText=c\n",
       "warning: smshost.ini:7: [Advert3] is not read: adverts are read from [Advert1] up to the "
       "first missing number ([Advert2])"},
      {"repeated key", Base() + "Daily=1\nDaily=0\n",
       "warning: smshost.ini:6: [Log] Daily repeats the key of line 5; the first one counts"},
      {"repeated section", Base() + "[log]\nDaily=0\n",
       "warning: smshost.ini:5: [log] repeats the section of line 3; the keys below it are not "
       "read"},
      {"key outside a section", "Folder=x\n" + Base(),
       "warning: smshost.ini:1: Folder: outside any section; it is not read"},
      {"no connection string", "[Log]\nDaily=1\n",
       "error: smshost.ini: [Database] ConnectionString: missing; it is required"},
      {"empty connection string", "[Database]\nConnectionString=\n",
       "error: smshost.ini:2: [Database] ConnectionString: missing; it is required"},
  };
  for (const Case& c : cases) {
    // Every case fails at the same statement, so the trace is what tells them apart.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Problems(Smshost(c.text)), std::vector<std::string>{c.expected});
  }
}

TEST_F(CheckFiles, MistakesInTavrelIni) {
  Case cases[] = {
      {"typo in a pipe section", Pipe("") + "[PipeSte3]\nPipeNo=3\n",
       "warning: Tavrel.ini:10: [PipeSte3]: unknown section; did you mean [PipeSet3]?"},
      {"other section", Pipe("") + "[General]\n",
       "warning: Tavrel.ini:10: [General]: unknown section; not a pipe section (those begin with "
       "PipeSet); the library skips it"},
      {"typo in a key", Pipe("Pasword=x\n"),
       "warning: Tavrel.ini:10: [PipeSet1] Pasword: unknown key; did you mean Password?"},
      {"flag not a number", Pipe("UseStatusThread=yes\n"),
       "error: Tavrel.ini:10: [PipeSet1] UseStatusThread: \"yes\" is not a whole number; the "
       "library reads it as 0"},
      {"count not a number", Pipe("FetchMaxCnt=lots\n"),
       "error: Tavrel.ini:10: [PipeSet1] FetchMaxCnt: \"lots\" is not a whole number; the library "
       "reads it as 500"},
      {"hexadecimal is a number", Pipe("FetchMaxCnt=0x20\nInDay=$a\n"), ""},
      {"UseLong beyond 8 bits", Pipe("UseLong=263\n"),
       "warning: Tavrel.ini:10: [PipeSet1] UseLong: 263 keeps only its low 8 bits: it reads as 7"},
      {"repeated PipeNo", Pipe("") + "[PipeSet2]\nPipeNo=1\nPipeName=Other\n",
       "error: Tavrel.ini:11: [PipeSet2] PipeNo: 1 repeats the PipeNo of [PipeSet1]; this pipe "
       "gets "
       "no send workers"},
      {"no carrier", Pipe("").replace(Pipe("").find("SendMobile=1"), 12, "SendMobile=0"),
       "error: Tavrel.ini:1: [PipeSet1] sends to no carrier (SendMobile, SendUnicom and "
       "SendTelecom are all 0): its workers would take no message"},
      {"no gateway",
       "[PipeSet1]\nUseSendThread=1\nSendTelecom=1\nUserName=u\nPassword=" + protect::Protect("p") +
           "\n",
       "error: Tavrel.ini:1: [PipeSet1] DownWebAddresss: empty; the pipe's workers need a gateway"},
      {"query string", Pipe("").replace(Pipe("").find("/t\n"), 3, "/t?a=1\n"),
       "error: Tavrel.ini:4: [PipeSet1] DownWebAddresss: \"http://127.0.0.1:1/t?a=1\" holds a "
       "query string, which the gateway client refuses"},
      {"password in the clear", Pipe("").substr(0, Pipe("").find("Password=")) + "Password=p\n",
       "warning: Tavrel.ini:9: [PipeSet1] Password: stands in the clear; set it with smshost "
       "--home " +
           dir_.Path() + " password --pipe 1"},
      {"no password", Pipe("").substr(0, Pipe("").find("Password=")),
       "error: Tavrel.ini:1: [PipeSet1] Password: empty; the pipe's workers cannot sign in; set it "
       "with smshost --home " +
           dir_.Path() + " password --pipe 1"},
      {"repeated section", Pipe("") + "[pipeset1]\nPipeNo=9\n",
       "warning: Tavrel.ini:10: [pipeset1] repeats the section of line 1; the keys below it are "
       "not read"},
      {"no worker", "[PipeSet1]\nPipeNo=1\n",
       "warning: Tavrel.ini: no pipe sends or collects status; run would start no worker"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A case without a problem must compare with an empty list, not with a list of one empty
    // string.
    std::vector<std::string> expected;
    if (!c.expected.empty()) expected.push_back(c.expected);
    EXPECT_EQ(Problems(Tavrel(c.text)), expected);
  }
}

TEST_F(CheckFiles, APasswordThatDoesNotOpenNamesTheKeyFile) {
  // Has to come before the setenv below: this text is made with machine.key and is then checked
  // with other.key.
  std::string other_machine = protect::Protect("p");
  setenv("SPTAVREL_KEYFILE", dir_.File("other.key").c_str(), 1);
  std::string text = Pipe("");
  text = text.substr(0, text.find("Password=")) + "Password=" + other_machine + "\n";
  std::vector<std::string> problems = Problems(Tavrel(text));
  // Stops the test here, since problems[0] does not exist in an empty list.
  ASSERT_EQ(problems.size(), 1u);
  // Between the key's path and the closing advice the message carries a reason that this test does
  // not pin down, so the two ends are searched for separately.
  EXPECT_NE(
      problems[0].find("error: Tavrel.ini:9: [PipeSet1] Password: does not open with the key " +
                       dir_.File("other.key") + ": "),
      std::string::npos)
      << problems[0];
  EXPECT_NE(problems[0].find("; set it with smshost --home " + dir_.Path() + " password --pipe 1"),
            std::string::npos);
}

}  // namespace
}  // namespace sptavrel::host
