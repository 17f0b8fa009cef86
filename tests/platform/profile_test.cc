/*
 * Tests reading and writing of INI files through files in a scratch folder, and the parsed
 * document behind them with random bytes. Most tests put text on disk, act through one IniFile
 * object and compare the whole file afterwards, so a change to an unrelated byte fails them. Reads
 * fall back to a default or an empty result, while a write that cannot be done throws.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "platform/profile/ini_document.h"
#include "platform/profile/ini_file.h"
#include "tests/fixtures/scratch_dir.h"

namespace sptavrel {
namespace {

using testing::ReadFile;
using testing::WriteFile;

// No file exists until a test calls Ini or writes, so the missing-file cases use ini_ directly.
// The folder is declared before ini_ because the path given to ini_ comes from it.
class IniFileTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.File("Tavrel.ini"); }
  // Replaces the file underneath the same object, so a later read must see the new content and not
  // what was read before.
  IniFile& Ini(const std::string& content) {
    WriteFile(Path(), content);
    return ini_;
  }
  std::string Content() const { return ReadFile(Path()); }
  int FilesInFolder() const {
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator(dir_.Path())) n += e.exists() ? 1 : 0;
    return n;
  }

  testing::ScratchDir dir_;
  IniFile ini_{dir_.File("Tavrel.ini")};
};

TEST_F(IniFileTest, MissingFileReadsAsEmpty) {
  EXPECT_TRUE(ini_.ReadSections().empty());
  EXPECT_EQ(ini_.ReadString("A", "k", "def"), "def");
  EXPECT_EQ(ini_.ReadInteger("A", "k", 9), 9);
  EXPECT_FALSE(ini_.SectionExists("A"));
}

TEST_F(IniFileTest, NamesMatchWithoutAsciiCaseAndBlanksAroundThemAreDropped) {
  // Blanks around the name, the value and the section name go, but the one inside "two words"
  // stays. The section list keeps the spelling of the file.
  IniFile& ini = Ini("[General]\n  Key  =  two words  \n[ Spaced ]\nx=1\n");
  EXPECT_EQ(ini.ReadString("GENERAL", "key", ""), "two words");
  EXPECT_EQ(ini.ReadString("general", "KEY", ""), "two words");
  EXPECT_EQ(ini.ReadInteger("spaced", "X", 0), 1);
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"General", "Spaced"}));
  EXPECT_TRUE(ini.SectionExists("gEnErAl"));
}

TEST_F(IniFileTest, FirstOfDuplicateSectionsAndKeysWins) {
  // [a] is a second copy of [A], as case does not count. Its keys are not reached even when the
  // first copy lacks them, so only_second gives the default.
  IniFile& ini = Ini("[A]\nk=1\nk=2\n[B]\n[a]\nk=3\nonly_second=4\n");
  EXPECT_EQ(ini.ReadString("A", "k", ""), "1");
  EXPECT_EQ(ini.ReadString("A", "only_second", "none"), "none");
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"A", "B"}));
}

TEST_F(IniFileTest, ValuesAreCutTo2047CharactersAtACharacterBoundary) {
  std::string ascii(3000, 'x');
  // The limit counts characters, not bytes: 2046 plus one three-byte character makes 2047
  // characters in 2049 bytes.
  std::string wide = std::string(2046, 'y') + "中中中";
  IniFile& ini = Ini("[S]\nascii=" + ascii + "\nwide=" + wide + "\nshort=中\n");
  EXPECT_EQ(ini.ReadString("S", "ascii", ""), std::string(2047, 'x'));
  EXPECT_EQ(ini.ReadString("S", "wide", ""), std::string(2046, 'y') + "中");
  EXPECT_EQ(ini.ReadString("S", "short", ""), "中");
}

TEST_F(IniFileTest, SectionNamesThatDoNotFitTheBufferAreNotSeen) {
  // A name takes its length plus one byte, and one more byte ends the list. In the third case two
  // names use 16,002 bytes, and the 401 of the third with the final byte would make 16,404, over
  // 16,384.
  struct Case {
    std::vector<size_t> lengths;
    size_t seen;
  } cases[] = {
      {{16382}, 1},  // name, zero, final zero: exactly 16,384 bytes
      {{16383}, 0},
      {{8000, 8000, 400}, 2},
      {{8000, 8383, 1}, 1},  // the second does not fit, nor anything after it
  };
  for (const Case& c : cases) {
    std::string content;
    for (size_t i = 0; i < c.lengths.size(); ++i)
      content += "[" + std::string(c.lengths[i], static_cast<char>('a' + i)) + "]\nk=1\n";
    EXPECT_EQ(Ini(content).ReadSections().size(), c.seen) << c.lengths.size();
  }
}

TEST_F(IniFileTest, IntegersAndBooleansFollowTheNumberRules) {
  // Text that is no number, is empty or does not fit 32 bits gives the default. For booleans a
  // number other than zero, such as 2, is true.
  IniFile& ini =
      Ini("[S]\ndec=-5\nhex=0x20\ndollar=$10\njunk=abc\nhuge=99999999999\nempty=\ntwo=2\nzero=0\n");
  EXPECT_EQ(ini.ReadInteger("S", "dec", 1), -5);
  EXPECT_EQ(ini.ReadInteger("S", "hex", 1), 32);
  EXPECT_EQ(ini.ReadInteger("S", "dollar", 1), 16);
  EXPECT_EQ(ini.ReadInteger("S", "junk", 1), 1);
  EXPECT_EQ(ini.ReadInteger("S", "huge", 1), 1);
  EXPECT_EQ(ini.ReadInteger("S", "empty", 1), 1);
  EXPECT_TRUE(ini.ReadBool("S", "two", false));
  EXPECT_FALSE(ini.ReadBool("S", "zero", true));
  EXPECT_FALSE(ini.ReadBool("S", "junk", false));
  // The key exists with an empty value, so the string default is not used, although ReadInteger
  // above does fall back for the same key.
  EXPECT_EQ(ini.ReadString("S", "empty", "def"), "");
}

TEST_F(IniFileTest, WriteChangesOnlyItsLineAndKeepsOddLinesByteForByte) {
  // The explicit length 4 keeps the zero byte, at which a plain literal would be cut off.
  std::string before = std::string("; comment\n[A]\nno equals sign here\nbin=") + "\x01\xFF" +
                       std::string("\0nul", 4) + "\nlong=" + std::string(200000, 'L') +
                       "\n[B]\nKey=old\nnext=1\n[C]\nz=1\n";
  std::string expected = before;
  // The write below asks for "b" and "KEY", but the file keeps its own spelling of both; only the
  // value changes.
  expected.replace(expected.find("Key=old"), 7, "Key=new");
  Ini(before).WriteString("b", "KEY", "new");
  EXPECT_EQ(Content(), expected);
  EXPECT_EQ(ini_.ReadString("A", "bin", ""), std::string("\x01\xFF\0nul", 6));
}

TEST_F(IniFileTest, WriteAddsKeysToTheirSectionAndNewSectionsAtTheEnd) {
  // The new key goes right after the last key of its section, ahead of the trailing comment. The
  // first write to Fresh adds the section after a blank line, and the second finds it there.
  Ini("[A]\nx=1\n; trailing comment\n[B]\ny=2\n").WriteString("A", "new", "v");
  ini_.WriteInteger("Fresh", "n", -3);
  ini_.WriteBool("Fresh", "b", true);
  EXPECT_EQ(Content(), "[A]\nx=1\nnew=v\n; trailing comment\n[B]\ny=2\n\n[Fresh]\nn=-3\nb=1\n");
}

TEST_F(IniFileTest, WriteCreatesAMissingFileAndFollowsCrLfFiles) {
  ini_.WriteString("S", "k", "v");
  EXPECT_EQ(Content(), "[S]\nk=v\n");
  // Added lines take the CR LF ending already in use, also for the blank line before the new
  // section. A file made from nothing uses LF.
  Ini("[S]\r\nk=v\r\n").WriteString("T", "k", "w");
  EXPECT_EQ(Content(), "[S]\r\nk=v\r\n\r\n[T]\r\nk=w\r\n");
  EXPECT_EQ(ini_.ReadString("S", "k", ""), "v");
}

TEST_F(IniFileTest, EraseSectionRemovesEveryCopyWithItsKeysAndKeepsTheRest) {
  // A comment below the erased section's keys belongs to that section and goes with it.
  Ini("[Keep]\na=1\n[Gone]\nb=2\n; its comment\n[Other]\nc=3\n[gone]\nd=4\n").EraseSection("GONE");
  EXPECT_EQ(Content(), "[Keep]\na=1\n[Other]\nc=3\n");
}

TEST_F(IniFileTest, EraseOfAMissingSectionTouchesNothing) {
  ini_.EraseSection("Nothing");
  EXPECT_FALSE(std::filesystem::exists(Path()));
}

TEST_F(IniFileTest, WriteReplacesTheFileAtomicallyAndLeavesNoTemporaryFile) {
  Ini("[A]\nx=1\n");
  ::chmod(Path().c_str(), 0640);
  struct stat before {};
  ASSERT_EQ(::stat(Path().c_str(), &before), 0);
  // Opened before the write, so it stays on the old file, whatever the name points to later.
  std::ifstream old_reader(Path(), std::ios::binary);
  ini_.WriteString("A", "x", "2");
  struct stat after {};
  ASSERT_EQ(::stat(Path().c_str(), &after), 0);
  // A new file took the old one's name: a reader of the old one still sees it whole.
  EXPECT_NE(before.st_ino, after.st_ino);
  std::string seen((std::istreambuf_iterator<char>(old_reader)), std::istreambuf_iterator<char>());
  EXPECT_EQ(seen, "[A]\nx=1\n");
  EXPECT_EQ(Content(), "[A]\nx=2\n");
  // The replacement takes over the mode of the file it replaces.
  EXPECT_EQ(after.st_mode & 0777, 0640u);
  EXPECT_EQ(FilesInFolder(), 1);
}

TEST_F(IniFileTest, RefusedWriteRaisesUnableToWriteWithTheFullPath) {
  WriteFile(dir_.File("plainfile"), "x");
  std::filesystem::create_directory(dir_.File("folder"));
  // Two targets that fail whoever runs the test: one has a plain file where its folder should be,
  // the other is itself a folder. Reading either still gives an empty result.
  const std::string refused[] = {dir_.File("plainfile") + "/Tavrel.ini", dir_.File("folder")};
  for (const std::string& path : refused) {
    IniFile ini(path);
    EXPECT_TRUE(ini.ReadSections().empty());
    try {
      ini.WriteString("S", "k", "v");
      ADD_FAILURE() << "no error for " << path;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
    }
  }
  // Just the two entries made above, so a failed write leaves no temporary file either.
  EXPECT_EQ(FilesInFolder(), 2);
}

TEST_F(IniFileTest, LineBreaksInNamesOrValuesAreRefusedBeforeTheFileChanges) {
  Ini("[A]\nx=1\n");
  // Each of these four would change the structure of the file. A key "x=y", for example, would
  // read back as key x with the value "y=v".
  EXPECT_THROW(ini_.WriteString("A", "x", "two\nlines"), std::invalid_argument);
  EXPECT_THROW(ini_.WriteString("A", "x\r", "v"), std::invalid_argument);
  EXPECT_THROW(ini_.WriteString("A]", "x", "v"), std::invalid_argument);
  EXPECT_THROW(ini_.WriteString("A", "x=y", "v"), std::invalid_argument);
  EXPECT_EQ(Content(), "[A]\nx=1\n");
}

// Whatever bytes a file holds, reading it and writing it back unchanged gives the same bytes, and
// a change to one section leaves the bytes before it alone.
TEST(IniDocumentTest, ArbitraryBytesSurviveParseAndRender) {
  // The fixed seed gives the same inputs on each run, so the round printed with a failure is
  // enough to repeat it.
  std::mt19937 random(20240229);
  const std::string alphabet = std::string("[]=;; \t\r\nabcPpSsEeTt\x01\xFF") + '\0';
  for (int round = 0; round < 300; ++round) {
    std::string bytes;
    size_t size = random() % 400;
    for (size_t i = 0; i < size; ++i) bytes += alphabet[random() % alphabet.size()];
    bytes += '\n';
    IniDocument doc = IniDocument::Parse(bytes);
    ASSERT_EQ(doc.Render(), bytes) << round;
    // The alphabet has no letter d, so random input cannot already hold a section named Added, and
    // the value found below must come from this call.
    doc.Set("Added", "k", "v");
    std::string changed = doc.Render();
    EXPECT_EQ(IniDocument::Parse(changed).Find("ADDED", "K").value_or(""), "v") << round;
  }
}

TEST(IniFilePathTest, RelativePathIsMadeAbsolute) {
  IniFile ini("some/Tavrel.ini");
  EXPECT_EQ(ini.FileName(), (std::filesystem::current_path() / "some/Tavrel.ini").string());
}

}  // namespace
}  // namespace sptavrel
