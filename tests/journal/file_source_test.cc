// A journal walked a part at a time finds what a walk of the whole file finds, damage and torn
// ends included, and a rewrite reads its file that way and writes it in pieces: a journal that
// keeps tens of thousands of segments is never held whole in memory to be written anew.
#include "src/journal/file_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "src/contracts/gateway_replies.h"
#include "src/journal/journal_reader.h"
#include "src/journal/journal_writer.h"
#include "src/ledger/journal_scan.h"
#include "tests/fixtures/scratch_dir.h"

namespace sptavrel {
namespace {

using journal::FileSource;
using journal::JournalWriter;
using journal::RecordType;
using journal::RecordView;
using testing::ReadFile;
using testing::ScratchDir;
using testing::WriteFile;

std::string Header() { return JournalWriter::Frame(RecordType::kHeader, journal::EncodeHeader(4)); }

std::string BeginOf(int64_t serial, size_t content = 20) {
  SubmissionBegin b;
  b.Key = {serial, 1};
  b.Mobile = "1380000000" + std::to_string(serial);
  b.Content = std::string(content, 'a' + serial % 26);
  return JournalWriter::Frame(RecordType::kBegin, EncodeBegin(b));
}

std::string DoneOf(int64_t serial) {
  return JournalWriter::Frame(RecordType::kDone, EncodeDone({serial, 1}, 1000));
}

// What a walk tells, written out so that two walks compare as strings.
std::string Walked(journal::ByteSource& source) {
  std::string told;
  const size_t end = journal::WalkRecords(
      source,
      [&](const RecordView& r) {
        told += "record " + std::to_string(r.offset) + "+" + std::to_string(r.bytes.size()) +
                " type " + std::to_string(static_cast<int>(r.type)) + " [" +
                std::string(r.payload) + "] [" + std::string(r.bytes) + "]\n";
      },
      [&](const journal::Gap& g) {
        told += "gap " + std::to_string(g.offset) + "+" + std::to_string(g.bytes) + "\n";
      });
  return told + "end " + std::to_string(end) + "\n";
}

TEST(FileSourceTest, AWalkAPartAtATimeFindsWhatAWalkOfTheWholeFileFinds) {
  const std::string clean = Header() + BeginOf(1) + BeginOf(2, 5000) + DoneOf(1) + DoneOf(2);
  std::string flipped = clean;
  flipped[Header().size() + 20] ^= 0x5a;  // inside the first begin's payload
  std::string huge = JournalWriter::Frame(RecordType::kBegin, "x");
  huge[4] = huge[5] = huge[6] = '\xff';  // a length of 16 MB and more
  huge[7] = '\0';
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"clean", clean},
      {"a record damaged", flipped},
      {"a stretch of damage", Header() + BeginOf(1) + "no record at all here" + BeginOf(2, 3000)},
      {"a torn end", clean + BeginOf(3).substr(0, 15)},
      {"zeros at the end", clean + std::string(40, '\0')},
      {"a length past the end", Header() + huge + BeginOf(5) + DoneOf(5)},
      {"less than a header", "abc"},
      {"empty", ""},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.File(std::string(c.name) + ".journal");
    WriteFile(path, c.bytes);
    journal::ViewSource whole(c.bytes);
    const std::string expected = Walked(whole);
    for (size_t chunk : {size_t{1}, size_t{10}, size_t{100}, FileSource::kDefaultChunk}) {
      auto file = DefaultEnv().OpenLockedFile(path);
      FileSource parts(*file, file->Size(), chunk);
      EXPECT_EQ(Walked(parts), expected) << c.name << ", read " << chunk << " bytes at a time";
    }
  }
}

TEST(FileSourceTest, AFileShorterThanItsWriterWroteIsAnError) {
  ScratchDir dir;
  const std::string path = dir.File("short.journal");
  WriteFile(path, Header() + BeginOf(1));
  auto file = DefaultEnv().OpenLockedFile(path);
  FileSource source(*file, file->Size() + 100, 16);
  EXPECT_THROW(journal::WalkRecords(source, [](const RecordView&) {}), FileError);
}

// Counts how the journal's files are read: whole, or a part at a time.
class ReadCountingEnv : public EnvWrapper {
 public:
  ReadCountingEnv() : EnvWrapper(DefaultEnv()) {}
  std::unique_ptr<LockedFile> OpenLockedFile(const std::string& path) override {
    return std::make_unique<Counted>(*this, EnvWrapper::OpenLockedFile(path));
  }
  std::unique_ptr<LockedFile> ReplaceLockedFile(const std::string& path,
                                                const ContentsWriter& write) override {
    return std::make_unique<Counted>(*this,
                                     EnvWrapper::ReplaceLockedFile(path, [&](const auto& append) {
                                       write([&](std::string_view piece) {
                                         largest_piece = std::max(largest_piece, piece.size());
                                         append(piece);
                                       });
                                     }));
  }
  int whole_reads = 0;
  size_t largest_read = 0;
  size_t largest_piece = 0;

 private:
  class Counted : public LockedFile {
   public:
    Counted(ReadCountingEnv& env, std::unique_ptr<LockedFile> real)
        : env_(env), real_(std::move(real)) {}
    const std::string& Path() const override { return real_->Path(); }
    std::string ReadAll() override {
      ++env_.whole_reads;
      return real_->ReadAll();
    }
    std::string ReadAt(size_t offset, size_t size) override {
      env_.largest_read = std::max(env_.largest_read, size);
      return real_->ReadAt(offset, size);
    }
    size_t Append(std::string_view data) override { return real_->Append(data); }
    void Sync() override { real_->Sync(); }
    void Truncate(size_t size) override { real_->Truncate(size); }
    size_t Size() const override { return real_->Size(); }
    bool Created() const override { return real_->Created(); }
    std::string Moved() const override { return real_->Moved(); }
    void Rename(const std::string& new_path) override { real_->Rename(new_path); }

   private:
    ReadCountingEnv& env_;
    std::unique_ptr<LockedFile> real_;
  };
};

// Some 6 MB of records with a stretch of damage inside, written anew keeping every second
// segment: the new file holds just what the reference selection (RecordsOf) takes from the
// whole file, and the rewrite read and wrote it a megabyte at a time at most.
TEST(JournalRewriteTest, AJournalIsWrittenAnewAPartAtATime) {
  ScratchDir dir;
  const std::string path = dir.File("send-1-1.journal");
  std::string bytes = Header();
  std::set<SubmissionKey> wanted;
  for (int64_t serial = 1; serial <= 1500; ++serial) {
    bytes += BeginOf(serial, 4000) + DoneOf(serial);
    if (serial == 700) bytes += "a stretch of damage";
    if (serial % 2 == 0) wanted.insert({serial, 1});
  }
  WriteFile(path, bytes);
  ReadCountingEnv env;
  {
    JournalWriter writer(env, path);
    writer.Stage(RecordType::kDone, EncodeDone({2, 1}, 2000));  // staged: it goes along
    writer.Rewrite(5, [&](const RecordView& r) {
      return IsRecordOf(r, [&](const SubmissionKey& k) { return wanted.count(k) > 0; });
    });
    EXPECT_EQ(env.whole_reads, 0) << "the rewrite read the whole file at once";
    EXPECT_LE(env.largest_read, FileSource::kDefaultChunk);
    EXPECT_LE(env.largest_piece, FileSource::kDefaultChunk + 5000);
    EXPECT_GT(env.largest_piece, 0u);
  }
  const std::string staged = JournalWriter::Frame(RecordType::kDone, EncodeDone({2, 1}, 2000));
  const std::string expected = JournalWriter::Frame(RecordType::kHeader, journal::EncodeHeader(5)) +
                               RecordsOf(bytes + staged, wanted);
  EXPECT_GT(expected.size(), 2 * FileSource::kDefaultChunk) << "more than a chunk and a piece";
  EXPECT_TRUE(ReadFile(path) == expected) << "the new file is not what was kept";
}

}  // namespace
}  // namespace sptavrel
