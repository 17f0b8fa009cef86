// The command line: help everywhere, the version, and refusals with 64 before anything is read.
// The home holds no smshost.ini, so a command that went further than its command line would
// fail with 78 instead.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/smshost/smshost_fixture.h"

namespace sptavrel::testing {
namespace {

using CliTest = SmshostTest;

// The rows cover both orders of asking: the word help before a command, as in "help db grant", and
// --help or -h after it, as in "db init --help". Both must reach the innermost command named, so
// "help db grant" shows the usage of grant and not that of db.
TEST_F(CliTest, HelpOfTheProgramAndOfEveryCommandNeedsNoConfiguration) {
  struct Case {
    std::vector<std::string> args;
    std::string usage;  // the usage line shown
    // The usage line alone would not show that the body of the help was printed. For run,
    // --until-drained must appear too, which its usage line shortens to [OPTIONS].
    std::string also;   // and something particular to the command
  } cases[] = {
      {{"--help"}, "Usage: smshost [OPTIONS] SUBCOMMAND", "Exit codes:"},
      {{"-h"}, "Usage: smshost [OPTIONS] SUBCOMMAND", "password"},
      {{"help"}, "Usage: smshost [OPTIONS] SUBCOMMAND", "enqueue"},
      {{"help", "db", "grant"}, "Usage: smshost db grant [OPTIONS] ROLE", "--connection"},
      {{"help", "enqueue"}, "Usage: smshost enqueue [OPTIONS]", "--csv"},
      {{"run", "--help"}, "Usage: smshost run [OPTIONS]", "--until-drained"},
      {{"check", "--help"}, "Usage: smshost check", "gateway"},
      {{"pipes", "--help"}, "Usage: smshost pipes", "pipe list"},
      {{"version", "--help"}, "Usage: smshost version", "recent enough"},
      {{"settings", "--help"}, "Usage: smshost settings", "dialog"},
      {{"password", "--help"}, "Usage: smshost password [OPTIONS]", "--pipe"},
      {{"enqueue", "-h"}, "Usage: smshost enqueue [OPTIONS]", "--mobile"},
      {{"stats", "--help"}, "Usage: smshost stats [OPTIONS]", "--json"},
      {{"db", "--help"}, "Usage: smshost db [OPTIONS] SUBCOMMAND", "grant"},
      {{"db", "init", "--help"}, "Usage: smshost db init [OPTIONS]", "--connection"},
      {{"help", "--help"}, "Usage: smshost help", "COMMAND"},
  };
  for (const Case& c : cases) {
    // At most two words go into the trace, so the row "help db grant" is reported as "help db".
    // front() needs a first word, which each row of this table has.
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
    Outcome o = Run(c.args);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_TRUE(Has(o.out, c.usage));
    EXPECT_TRUE(Has(o.out, c.also));
    // Help that was asked for is a normal result: it belongs on standard output, and a single byte
    // on the error stream fails the row.
    EXPECT_EQ(o.err, "");
  }
}

// The program's own version is taken from the build's macro and follows it by itself. The library
// version and the two package dates are written out here, so a change to any of them in the
// program has to be made in this test as well.
TEST_F(CliTest, VersionNamesTheProgramTheLibraryAndThePackageDates) {
  Outcome o = Run({"--version"});
  EXPECT_EQ(o.code, 0) << o.err;
  // The newline closes the match: a version with something added after it would not pass.
  EXPECT_TRUE(Has(o.out, std::string("smshost ") + SPTAVREL_VERSION + "\n"));
  EXPECT_TRUE(Has(o.out, "libSPTavrel 1.0.5.626\n"));
  EXPECT_TRUE(Has(o.out, "pkg_sms_send of 20140626 or later"));
  EXPECT_TRUE(Has(o.out, "pkg_sms_up_base of 20140529 or later"));
}

TEST_F(CliTest, EveryCommandAnswersVersionAsTheProgramDoes) {
  // One run of the bare program serves as the reference for the whole loop. What the text says is
  // checked in the test above; here only sameness counts.
  const std::string program = Run({"--version"}).out;
  // Each args is a copy, because the body appends --version to it.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{{"run"},
                                                                             {"check"},
                                                                             {"password"},
                                                                             {"enqueue"},
                                                                             {"stats"},
                                                                             {"db"},
                                                                             {"db", "init"},
                                                                             {"db", "grant"},
                                                                             {"pipes"},
                                                                             {"version"},
                                                                             {"settings"},
                                                                             {"help"}}) {
    // The trace is built before --version is appended; afterwards "run" would be reported as "run
    // --version".
    SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
    args.push_back("--version");
    Outcome o = Run(args);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, program);
  }
}

// The slips cover a command's own options, a program-wide option given after the command (--hme),
// a command (sttas) and a command inside db (innit). Several rows carry values or correct options
// beside the slip, and these must not hide the suggestion.
TEST_F(CliTest, ATypingErrorInAnOptionOrACommandGetsTheNearestName) {
  struct Case {
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {{"run", "--untill-drained"}, "; did you mean --until-drained?"},
      {{"stats", "--jsn"}, "; did you mean --json?"},
      {{"enqueue", "--pipe", "1", "--moble", "138"}, "; did you mean --mobile?"},
      {{"db", "grant", "r", "--conection", "x"}, "; did you mean --connection?"},
      {{"run", "--hme", "x"}, "; did you mean --home?"},
      {{"sttas"}, "unknown command \"sttas\"; did you mean stats?"},
      {{"db", "innit"}, "; did you mean init?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    Outcome o = Run(c.args);
    EXPECT_EQ(o.code, 64);
    // With the newline added, the suggestion has to end its line, so a second proposed name after
    // "--json?" would fail.
    EXPECT_TRUE(Has(o.err, c.said + "\n"));
  }
  // A word that resembles no option is still refused with 64, but without a guess, since a
  // far-fetched suggestion would mislead.
  Outcome far = Run({"run", "--frobnicate"});
  EXPECT_EQ(far.code, 64);
  EXPECT_EQ(far.err.find("did you mean"), std::string::npos) << far.err;
}

// Besides unknown names, the rows hold values of the wrong kind (a timeout of -3 or "soon", a pipe
// "one"), options that need or exclude one another, and a home folder that does not exist. All of
// them count as command line errors and so end with 64.
TEST_F(CliTest, UnknownOptionsStrayArgumentsAndMissingValuesAreRefusedWith64AndTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string said;   // in the error line
    // The usage belongs to the command that was recognised, even when the bad option stands before
    // it: "--frobnicate pipes" shows the usage of pipes. Where no command is recognised, as with
    // "frobnicate" or "help frobnicate", the program's own usage is shown.
    std::string usage;  // the usage shown with it
  } cases[] = {
      {{}, "A subcommand is required", "Usage: smshost [OPTIONS] SUBCOMMAND"},
      {{"--frobnicate", "pipes"}, "--frobnicate", "Usage: smshost pipes"},
      {{"frobnicate"}, "unknown command \"frobnicate\"", "Usage: smshost [OPTIONS] SUBCOMMAND"},
      {{"run", "--untill-drained"}, "--untill-drained", "Usage: smshost run [OPTIONS]"},
      {{"run", "--timeout", "-3"}, "--timeout", "Usage: smshost run [OPTIONS]"},
      {{"run", "--timeout", "soon"}, "--timeout", "Usage: smshost run [OPTIONS]"},
      {{"stats", "extra"}, "extra", "Usage: smshost stats [OPTIONS]"},
      {{"pipes", "--json"}, "--json", "Usage: smshost pipes"},
      {{"enqueue", "--pipe", "1"},
       "give --mobile and --text, or --csv",
       "Usage: smshost enqueue [OPTIONS]"},
      {{"enqueue", "--pipe", "1", "--mobile", "13800000000"},
       "--text",
       "Usage: smshost enqueue [OPTIONS]"},
      {{"enqueue", "--pipe", "one", "--mobile", "13800000000", "--text", "t"},
       "--pipe",
       "Usage: smshost enqueue [OPTIONS]"},
      {{"enqueue", "--mobile", "13800000000", "--text", "t"},
       "--pipe",
       "Usage: smshost enqueue [OPTIONS]"},
      {{"enqueue", "--pipe", "1", "--csv", "f.csv", "--mobile", "13800000000", "--text", "t"},
       "excludes",
       "Usage: smshost enqueue [OPTIONS]"},
      {{"password"}, "--pipe", "Usage: smshost password [OPTIONS]"},
      {{"db"}, "A subcommand is required", "Usage: smshost db [OPTIONS] SUBCOMMAND"},
      {{"db", "grant"}, "ROLE", "Usage: smshost db grant [OPTIONS] ROLE"},
      {{"db", "init", "stray"}, "stray", "Usage: smshost db init [OPTIONS]"},
      {{"--home", "/nonexistent/folder", "check"}, "/nonexistent/folder", "Usage: smshost check"},
      {{"help", "frobnicate"}, "no command \"frobnicate\"", "Usage: smshost [OPTIONS] SUBCOMMAND"},
  };
  for (const Case& c : cases) {
    // All words are joined here instead of taking front(), because the first row has no arguments
    // and front() on an empty vector is undefined.
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    Outcome o = Run(c.args);
    EXPECT_EQ(o.code, 64) << o.err;
    EXPECT_TRUE(Has(o.err, "smshost: "));
    EXPECT_TRUE(Has(o.err, c.said));
    EXPECT_TRUE(Has(o.err, c.usage));
    // Error and usage both go to the error stream, so a script that reads standard output gets
    // nothing from a refused command.
    EXPECT_EQ(o.out, "");
  }
}

}  // namespace
}  // namespace sptavrel::testing
