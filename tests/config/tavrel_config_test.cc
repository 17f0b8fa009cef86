/*
 * Exercises the pipe configuration through a real Tavrel.ini in a scratch folder: a test writes
 * some text, loads it, inspects or edits the pipes, saves, and then compares the bytes on disk or
 * a fresh load. Password protection depends on a key file named by an environment variable, so the
 * fixture sets that variable before each test and unsets it afterwards. Load and Reload replace
 * the one config object, so references and pipe pointers taken before them must not be used after
 * them. The last test checks how the path of the file is chosen.
 */
#include "src/config/tavrel_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "platform/protect/protect.h"
#include "tests/config/item_fields.h"
#include "tests/fixtures/scratch_dir.h"

namespace sptavrel {
namespace {

using testing::ReadFile;
using testing::WriteFile;

// gtest builds a new fixture object for each test, so no test sees another's file. The config is
// declared after the folder and is therefore destroyed before it.
class TavrelConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { UseKey("machine.key"); }
  void TearDown() override { ::unsetenv("SPTAVREL_KEYFILE"); }

  // The last argument of setenv overwrites an existing value, which lets a test switch to another
  // key halfway through.
  void UseKey(const std::string& name) { ::setenv("SPTAVREL_KEYFILE", dir_.File(name).c_str(), 1); }
  std::string Path() const { return dir_.File("Tavrel.ini"); }
  std::string Content() const { return ReadFile(Path()); }
  TTavrelConfig& Load(const std::string& content) {
    WriteFile(Path(), content);
    return Reload();
  }
  // Edits that were not saved are lost here, since the new object is built from the file alone.
  TTavrelConfig& Reload() {
    config_ = std::make_unique<TTavrelConfig>(Path());
    return *config_;
  }
  // The value of a key as it stands in the saved file, read back through a fresh store.
  TTavrelSetItem& Pipe(int index) { return *config_->Sets.Items(index); }

  testing::ScratchDir dir_;
  std::unique_ptr<TTavrelConfig> config_;
};

TEST_F(TavrelConfigTest, PipeWithoutNumberTakesItsSectionPosition) {
  // The default number is the zero-based position among all sections of the file, not just the
  // pipe sections: General is 0, so PipeSet1 gets 1. PipeSet2 names its own number and keeps it.
  TTavrelConfig& c = Load("[General]\nx=1\n[PipeSet1]\nPipeName=a\n[PipeSet2]\nPipeNo=7\n");
  ASSERT_EQ(c.Sets.Count(), 2);
  EXPECT_EQ(Pipe(0).PipeNo, 1);
  EXPECT_EQ(Pipe(1).PipeNo, 7);
}

TEST_F(TavrelConfigTest, PipeSectionsAreKnownByTheirFirstSevenCharacters) {
  // Letter case is ignored, and whatever follows the seventh character is free, even a non-ASCII
  // letter or nothing at all. "PipeSe" is one character short, and "Pipe Set1" has a space within
  // the first seven.
  struct Case {
    const char* name;
    bool pipe;
  } cases[] = {{"PipeSet1", true}, {"pipeset", true}, {"PipeSetA", true},  {"PIPESET 2", true},
               {"Pipe1", false},   {"PipeSe", false}, {"XPipeSet", false}, {"Pipe Set1", false},
               {"General", false}, {"pipesetß", true}};
  for (const Case& c : cases) {
    TTavrelConfig& config = Load(std::string("[") + c.name + "]\nPipeName=n\n");
    EXPECT_EQ(config.Sets.Count(), c.pipe ? 1 : 0) << c.name;
  }
}

TEST_F(TavrelConfigTest, MissingKeysTakeTheirDefaults) {
  // Two sections come before the pipe, so its missing number becomes 2.
  Load("[Other]\n[Other2]\n[PipeSet1]\nPipeName=Only\n");
  TTavrelSetItem& p = Pipe(0);
  EXPECT_EQ(p.PipeNo, 2);
  EXPECT_EQ(p.PipeName.get(), "Only");
  EXPECT_EQ(p.DownWebAddresss.get(), "");
  EXPECT_EQ(p.SendThreadCnt, 1);
  EXPECT_EQ(p.FetchMaxCnt, 500);
  EXPECT_EQ(p.FetchPauseSecond, 300);
  EXPECT_EQ(p.StatusPauseMinute, 30);
  EXPECT_EQ(p.InDay, 7);
  EXPECT_EQ(p.UseLong, 0);
  for (bool flag :
       {p.UseSendThread.load(), p.UseReceiveThread.load(), p.UseStatusThread.load(),
        p.ProcessFail.load(), p.SendMobile.load(), p.SendUnicom.load(), p.SendTelecom.load()})
    EXPECT_FALSE(flag);
  EXPECT_EQ(p.UserName.get(), "");
  EXPECT_EQ(p.Password.get(), "");
}

TEST_F(TavrelConfigTest, ValuesAreReadInTheirForms) {
  struct Case {
    const char* line;
    // Lambdas without captures convert to this function pointer, so each row can pick its own
    // field; int32_t{...} widens the flags and the byte-sized UseLong to the common type.
    int32_t (*field)(const TTavrelSetItem&);
    int32_t expected;
  } cases[] = {
      {"SendThreadCnt=abc", [](auto& p) { return p.SendThreadCnt.load(); }, 1},
      {"FetchMaxCnt=0x20", [](auto& p) { return p.FetchMaxCnt.load(); }, 32},
      {"FetchPauseSecond=$10", [](auto& p) { return p.FetchPauseSecond.load(); }, 16},
      {"UseSendThread=2", [](auto& p) { return int32_t{p.UseSendThread.load()}; }, 1},
      {"SendMobile=-1", [](auto& p) { return int32_t{p.SendMobile.load()}; }, 1},
      {"UseStatusThread=yes", [](auto& p) { return int32_t{p.UseStatusThread.load()}; }, 0},
      {"UseLong=263", [](auto& p) { return int32_t{p.UseLong.load()}; }, 7},
      {"UseLong=-1", [](auto& p) { return int32_t{p.UseLong.load()}; }, 255},
      {"InDay=-3", [](auto& p) { return p.InDay.load(); }, -3},
      {"StatusPauseMinute=99999999999", [](auto& p) { return p.StatusPauseMinute.load(); }, 30},
      {"StatusPauseMinute=1.5", [](auto& p) { return p.StatusPauseMinute.load(); }, 30},
      {"PipeNo=x", [](auto& p) { return p.PipeNo.load(); }, 0},
      {"PipeNo=-12", [](auto& p) { return p.PipeNo.load(); }, -12},
      {"pipeno = 8 ", [](auto& p) { return p.PipeNo.load(); }, 8},
  };
  // Numbers may be decimal or hexadecimal with 0x or $, so $10 is 16. Text that is no whole 32-bit
  // number gives the default: 99999999999 and 1.5 both leave StatusPauseMinute at 30. A flag is
  // true for a nonzero number, while "yes" is no number and leaves it false. UseLong keeps the low
  // eight bits, so 263 becomes 263 - 256 = 7 and -1 becomes 255.
  for (const Case& c : cases) {
    Load(std::string("[PipeSet1]\n") + c.line + "\n");
    EXPECT_EQ(c.field(Pipe(0)), c.expected) << c.line;
  }
}

TEST_F(TavrelConfigTest, TextsAreCutTo2047Characters) {
  // An overlong text loads without an error and simply loses its tail. Save has to respect the
  // same limit for passwords, because a protected password that lost its tail could not be opened
  // again.
  Load("[PipeSet1]\nPipeName=" + std::string(3000, 'n') + "\nUserName=用户\n");
  EXPECT_EQ(Pipe(0).PipeName.get(), std::string(2047, 'n'));
  EXPECT_EQ(Pipe(0).UserName.get(), "用户");
}

TEST_F(TavrelConfigTest, SaveWritesEveryKeyInTheWriteOrder) {
  TTavrelConfig& c = Load("");
  TTavrelSetItem* p = c.Sets.Add();
  p->PipeNo = 3;
  p->PipeName.set("Marketing");
  p->DownWebAddresss.set("http://gw.example/tavrel");
  p->UseSendThread = true;
  p->UseStatusThread = true;
  p->SendThreadCnt = 2;
  p->UseLong = 1;
  p->SendMobile = true;
  p->SendTelecom = true;
  p->FetchMaxCnt = 500;
  p->FetchPauseSecond = 300;
  p->StatusPauseMinute = 30;
  p->InDay = 7;
  p->UserName.set("acct");
  c.Save();
  // The comparison is byte for byte, so it fixes the key order, the spelling of the keys and the
  // absence of blank lines. Fields left unset are still written, as 0 or as nothing, and an empty
  // password is written empty rather than in protected form.
  EXPECT_EQ(Content(),
            "[PipeSet1]\nPipeNo=3\nPipeName=Marketing\nDownWebAddresss=http://gw.example/tavrel\n"
            "ProcessFail=0\nUseSendThread=1\nUseReceiveThread=0\nUseStatusThread=1\n"
            "SendThreadCnt=2\nUseLong=1\nSendMobile=1\nSendUnicom=0\nSendTelecom=1\n"
            "FetchMaxCnt=500\nFetchPauseSecond=300\nStatusPauseMinute=30\nInDay=7\n"
            "UserName=acct\nPassword=\n");
}

TEST_F(TavrelConfigTest, SaveRenumbersPipeSectionsAndKeepsOtherSectionsAsTheyStand) {
  const std::string other = "[Other]\n; the operator's note\nkey = spaced value \nnoequals\n";
  TTavrelConfig& c = Load("[PipeSet1]\nPipeNo=1\n\n[PipeSet9]\nPipeNo=9\n" + other);
  c.Sets.Clear();
  c.Sets.Add()->PipeNo = 5;
  c.Sets.Add()->PipeNo = 2;
  c.Save();
  std::string saved = Content();
  // The old pipe sections stood before this text, so finding it at offset 0 shows that they were
  // removed and the new ones written after it. The comment, the spaces around the value and the
  // line without an equals sign must survive unchanged.
  EXPECT_EQ(saved.substr(0, other.size()), other);
  EXPECT_EQ(saved.find("[PipeSet9]"), std::string::npos);
  Reload();
  ASSERT_EQ(config_->Sets.Count(), 2);
  EXPECT_EQ(Pipe(0).PipeNo, 5);
  EXPECT_EQ(Pipe(1).PipeNo, 2);
  // Section numbers follow the order of the set and not PipeNo: the pipe numbered 5 was added
  // first and becomes PipeSet1.
  EXPECT_LT(saved.find("[PipeSet1]\nPipeNo=5\n"), saved.find("[PipeSet2]\nPipeNo=2\n"));
}

TEST_F(TavrelConfigTest, SavingNoPipesRemovesEveryPipeSection) {
  // The pipe sections surround the one to keep and differ in case and suffix, so removal has to
  // use the same name rule as loading.
  Load("[pipeset3]\nPipeNo=3\n[Keep]\na=1\n[PipeSetX]\nPipeNo=4\n").Sets.Clear();
  config_->Save();
  EXPECT_EQ(Content(), "[Keep]\na=1\n");
}

TEST_F(TavrelConfigTest, SavedPipesLoadWithEveryField) {
  TTavrelConfig& c = Load("");
  FillDistinct(*c.Sets.Add());
  TTavrelSetItem* second = c.Sets.Add();
  FillDistinct(*second);
  // The second pipe takes the edge values: a negative number, an empty name and the largest value
  // UseLong can hold.
  second->PipeNo = -4;
  second->PipeName.set("");
  second->UseLong = 255;
  c.Save();
  // The expected values are copied before Reload, which destroys the items that Pipe refers to.
  TTavrelSetItem expected_first, expected_second;
  expected_first.Assign(Pipe(0));
  expected_second.Assign(Pipe(1));
  Reload();
  ASSERT_EQ(config_->Sets.Count(), 2);
  ExpectSameFields(Pipe(0), expected_first);
  ExpectSameFields(Pipe(1), expected_second);
}

TEST_F(TavrelConfigTest, MissingFileGivesNoPipesAndSaveCreatesIt) {
  EXPECT_EQ(Reload().Sets.Count(), 0);
  // Loading a missing file must not create it; the file first appears with Save.
  EXPECT_FALSE(std::filesystem::exists(Path()));
  config_->Sets.Add()->PipeNo = 1;
  config_->Save();
  EXPECT_EQ(Reload().Sets.Count(), 1);
}

TEST_F(TavrelConfigTest, PlainPasswordIsProtectedAtTheNextSaveAndOpensToTheSame) {
  // A value without the ENC1: prefix is taken as a plain password, so an operator can type one
  // into the file by hand. The next save replaces it with the protected form.
  Load("[PipeSet1]\nPipeNo=1\nPassword=hunter2\n");
  EXPECT_EQ(Pipe(0).Password.get(), "hunter2");
  config_->Save();
  std::string saved = Content();
  EXPECT_EQ(saved.find("hunter2"), std::string::npos);
  EXPECT_NE(saved.find("\nPassword=ENC1:"), std::string::npos);
  Reload();
  EXPECT_EQ(Pipe(0).Password.get(), "hunter2");
  EXPECT_EQ(Pipe(0).PasswordProblem.get(), "");
}

TEST_F(TavrelConfigTest, PasswordThatDoesNotOpenIsKeptThroughSave) {
  // The first value is protected under another key and the second under the current one, then
  // damaged. Both must fail to open once machine.key is selected again.
  UseKey("other-machine.key");
  const std::string foreign = protect::Protect("from elsewhere");
  UseKey("machine.key");
  const std::string tampered = protect::Protect("here");
  // The length and the prefix stay as they were, so the value still looks like a protected
  // password and fails only when it is opened.
  const std::string altered = tampered.substr(0, tampered.size() - 6) + "AAAAAA";
  for (const std::string& stored : {foreign, altered}) {
    Load("[PipeSet1]\nPipeNo=1\nPassword=" + stored + "\n");
    EXPECT_EQ(Pipe(0).Password.get(), "");
    // The password reads as empty, but the stored text is kept beside it along with a reason.
    // Without that, saving an edit to another field would overwrite a password that its own key
    // could still open.
    EXPECT_EQ(Pipe(0).StoredPassword.get(), stored);
    EXPECT_NE(Pipe(0).PasswordProblem.get(), "");
    Pipe(0).PipeName.set("edited");
    config_->Save();
    EXPECT_NE(Content().find("\nPassword=" + stored + "\n"), std::string::npos);
    EXPECT_EQ(Reload().Sets.Items(0)->StoredPassword.get(), stored);
  }
}

TEST_F(TavrelConfigTest, NewPasswordReplacesOneThatDidNotOpen) {
  UseKey("other-machine.key");
  const std::string foreign = protect::Protect("from elsewhere");
  UseKey("machine.key");
  Load("[PipeSet1]\nPipeNo=1\nPassword=" + foreign + "\n");
  Pipe(0).Password.set("typed again");
  config_->Save();
  // This is checked before Reload: the old text must be gone from the item in memory too, or a
  // later save could write it back.
  EXPECT_EQ(Pipe(0).StoredPassword.get(), "");
  EXPECT_EQ(Content().find(foreign), std::string::npos);
  Reload();
  EXPECT_EQ(Pipe(0).Password.get(), "typed again");
  EXPECT_EQ(Pipe(0).PasswordProblem.get(), "");
}

TEST_F(TavrelConfigTest, DamagedFilesLoadWithDefaultsAndKeepTheirOtherSections) {
  // The explicit length keeps the zero byte, which would otherwise end the string. The unclosed
  // "[broken" still counts as a section, so Other is 0, broken is 1 and the pipe section that
  // follows has position 2, the number expected wherever PipeNo can't be read.
  const std::string other = std::string("[Other]\nbin=") + "\x01\xFE\xFF" + std::string("\0z", 2) +
                            "\nlong=" + std::string(1 << 20, 'L') + "\nno equals\n[broken\n";
  struct Case {
    std::string pipes;
    int count;
    int32_t first_no;
  } cases[] = {
      {"[PipeSet1]\nPipeNo=4\nPipeNo=5\n[pipeset1]\nPipeNo=6\n", 1, 4},
      {"[PipeSet1]\nPipeNo\n=3\nSendThreadCnt==2\n", 1, 2},
      {std::string("[PipeSet1]\nPipeNo=\x01\x02\n", 21), 1, 2},
      {"[PipeSet1]\nPipeNo=" + std::string(100000, '9') + "\n", 1, 2},
      {"[PipeSet", 1, 2},
  };
  // With a repeated key the first value wins, so PipeNo is 4, and a second section of the same
  // name adds no pipe. "SendThreadCnt==2" has the value "=2", which is no number, so the default 1
  // stands. A final "[PipeSet" without its bracket still counts as a pipe section.
  for (const Case& c : cases) {
    TTavrelConfig& config = Load(other + c.pipes);
    ASSERT_EQ(config.Sets.Count(), c.count) << c.pipes.substr(0, 40);
    EXPECT_EQ(Pipe(0).PipeNo, c.first_no) << c.pipes.substr(0, 40);
    EXPECT_EQ(Pipe(0).SendThreadCnt, 1);
    config.Save();
    EXPECT_EQ(Content().substr(0, other.size()), other);
  }
}

TEST_F(TavrelConfigTest, PipeSectionsPastTheNameBufferAreNotSeen) {
  std::string content;
  // The 200 names have 101 to 103 characters, 20490 in total, more than the list of section names
  // can hold. PipeSet1 comes before them and is found; PipeSet2 comes after them and is not.
  for (int i = 0; i < 200; ++i)
    content += "[" + std::string(99, 'o') + std::to_string(i % 10) + std::to_string(i) + "]\n";
  Load("[PipeSet1]\nPipeNo=1\n" + content + "[PipeSet2]\nPipeNo=2\n");
  ASSERT_EQ(config_->Sets.Count(), 1);
  EXPECT_EQ(Pipe(0).PipeNo, 1);
}

TEST_F(TavrelConfigTest, RefusedWriteRaisesUnableToWriteWithTheFullPath) {
  WriteFile(dir_.File("plainfile"), "x");
  // A path below a regular file can't be created whatever the user's rights, so the write fails
  // even when the tests run as root.
  std::string path = dir_.File("plainfile") + "/Tavrel.ini";
  TTavrelConfig config(path);
  config.Sets.Add()->PipeNo = 1;
  try {
    config.Save();
    ADD_FAILURE() << "Save reported success";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
  }
}

TEST_F(TavrelConfigTest, TextWithALineBreakIsRefusedBeforeTheFileChanges) {
  const std::string before = "[PipeSet1]\nPipeNo=1\n[Keep]\na=1\n";
  Load(before);
  // In a file made of lines, the break would turn the rest of the name into a line of its own.
  Pipe(0).PipeName.set("two\nlines");
  EXPECT_THROW(config_->Save(), std::invalid_argument);
  EXPECT_EQ(Content(), before);
}

TEST_F(TavrelConfigTest, PasswordTooLongToBeReadBackIsRefusedBeforeTheFileChanges) {
  const std::string before = "[PipeSet1]\nPipeNo=1\nPassword=short\n";
  Load(before);
  // The protected form is longer than the password itself, so 1400 characters still survive a
  // round trip while 1600 are refused, although both are below the 2047 characters at which a text
  // is cut.
  Pipe(0).Password.set(std::string(1400, 'p'));
  config_->Save();
  EXPECT_EQ(Reload().Sets.Items(0)->Password.get(), std::string(1400, 'p'));
  // The successful save changed the file, so the starting text is put back before the refusal is
  // tested.
  WriteFile(Path(), before);
  Reload();
  Pipe(0).Password.set(std::string(1600, 'p'));
  EXPECT_THROW(config_->Save(), std::invalid_argument);
  EXPECT_EQ(Content(), before);
}

TEST(TavrelIniPathTest, HomeVariableNamesTheFolderElseTheProgramsFolder) {
  ::setenv("SPTAVREL_HOME", "/srv/sms", 1);
  // A folder given with or without a final slash yields the same path, without a doubled slash.
  EXPECT_EQ(TavrelIniPath(), "/srv/sms/Tavrel.ini");
  ::setenv("SPTAVREL_HOME", "/srv/sms/", 1);
  EXPECT_EQ(TavrelIniPath(), "/srv/sms/Tavrel.ini");
  ::unsetenv("SPTAVREL_HOME");
  // On Linux this link points to the running executable, here the test program, whose folder is
  // used when the variable is not set.
  std::string program = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  EXPECT_EQ(TavrelIniPath(), program + "/Tavrel.ini");
}

}  // namespace
}  // namespace sptavrel
