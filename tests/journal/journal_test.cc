// The journal's file format and the send worker's records in it: whole records come back in
// order, a torn or corrupted tail is dropped (bytes changed on purpose), a second writer is
// refused, and the pending segments survive the file being opened again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/contracts/gateway_replies.h"
#include "src/journal/journal_reader.h"
#include "src/journal/journal_writer.h"
#include "src/ledger/journal_scan.h"
#include "src/ledger/submission_journal.h"
#include "tests/fixtures/scratch_dir.h"

namespace sptavrel {
namespace {

using journal::JournalError;
using journal::JournalWriter;
using journal::ParseJournal;
using journal::RecordType;
using testing::ReadFile;
using testing::ScratchDir;
using testing::WriteFile;

TEST(JournalFormatTest, Crc32cIsTheCastagnoliChecksum) {
  EXPECT_EQ(journal::Crc32c("123456789"), 0xE3069283u);  // the standard check value
  EXPECT_EQ(journal::Crc32c(""), 0u);
  EXPECT_EQ(journal::UnmaskCrc(journal::MaskCrc(0x12345678u)), 0x12345678u);
  EXPECT_NE(journal::MaskCrc(0x12345678u), 0x12345678u);
}

class JournalFileTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
  std::string path_ = dir_.File("send-1-1.journal");
};

TEST_F(JournalFileTest, RecordsComeBackWholeAndInOrder) {
  {
    JournalWriter w(DefaultEnv(), path_);
    w.Append(RecordType::kBegin, "first");
    w.Append(RecordType::kReply, std::string("\0with\0zeros", 11));
    w.Append(RecordType::kDone, "");
  }
  auto contents = ParseJournal(ReadFile(path_));
  ASSERT_EQ(contents.records.size(), 3u);
  EXPECT_EQ(contents.records[0].type, RecordType::kBegin);
  EXPECT_EQ(contents.records[0].payload, "first");
  EXPECT_EQ(contents.records[1].payload, std::string("\0with\0zeros", 11));
  EXPECT_EQ(contents.records[2].type, RecordType::kDone);
  EXPECT_EQ(contents.dropped_bytes, 0u);
}

// Every damage a crash or a bad disk can leave: the intact records before it are kept.
TEST_F(JournalFileTest, ATornOrCorruptTailIsDropped) {
  {
    JournalWriter w(DefaultEnv(), path_);
    w.Append(RecordType::kBegin, "kept");
    w.Append(RecordType::kReply, "second record");
  }
  const std::string whole = ReadFile(path_);
  const size_t second = journal::kHeaderSize + 4;
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"cut in the header", whole.substr(0, second + 5)},
      {"cut in the payload", whole.substr(0, whole.size() - 3)},
      {"payload byte changed", whole.substr(0, whole.size() - 1) + "X"},
      {"checksum byte changed",
       whole.substr(0, second) + char(whole[second] ^ 1) + whole.substr(second + 1)},
      {"unknown type", whole.substr(0, second + 8) + char(9) + whole.substr(second + 9)},
      {"length past the end",
       whole.substr(0, second + 4) + std::string("\xff\xff\x00\x00", 4) + whole.substr(second + 8)},
  };
  for (const Case& c : cases) {
    auto contents = ParseJournal(c.bytes);
    ASSERT_EQ(contents.records.size(), 1u) << c.name;
    EXPECT_EQ(contents.records[0].payload, "kept") << c.name;
    EXPECT_EQ(contents.dropped_bytes, c.bytes.size() - second) << c.name;
  }
}

TEST_F(JournalFileTest, ASecondWriterOfTheFileIsRefusedAndNamesTheHolder) {
  JournalWriter first(DefaultEnv(), path_);
  try {
    JournalWriter second(DefaultEnv(), path_);
    FAIL() << "two writers on one journal";
  } catch (const JournalError& e) {
    EXPECT_NE(std::string(e.what()).find(path_ + " is in use by another writer (process " +
                                         std::to_string(getpid()) + ")"),
              std::string::npos)
        << e.what();
  }
}

// The reader steps over what it cannot read and takes every intact record after it, so a damage
// hides nothing but the bytes it hit; what was damage and what a crash leaves are told apart.
TEST_F(JournalFileTest, RecordsAfterADamageAreFoundAgain) {
  std::string whole = JournalWriter::Frame(RecordType::kHeader, journal::EncodeHeader(4));
  std::vector<size_t> at;  // where each record after the header starts
  for (const char* payload : {"first record", "second, a little longer", "third", "fourth one"}) {
    at.push_back(whole.size());
    whole += JournalWriter::Frame(RecordType::kBegin, payload);
  }
  const auto flip = [&](size_t pos) {
    std::string b = whole;
    b[pos] = static_cast<char>(b[pos] ^ 0x40);
    return b;
  };
  const auto set_length = [&](size_t record, uint32_t length) {
    std::string b = whole;
    for (int i = 0; i < 4; ++i)
      b[at[record] + 4 + i] = static_cast<char>((length >> (8 * i)) & 0xff);
    return b;
  };
  const std::string garbage = "garbage: 16 b..!";  // 16 bytes, no record in them
  const size_t r2 = at[2] - at[1];                 // the second record's size
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> payloads;  // the records read back, the header aside
    std::vector<journal::Gap> gaps;     // damage with records after it
    size_t dropped;                     // the tail after the last record
    bool torn;                          // and whether it is what a crash leaves
    uint64_t generation;
  } cases[] = {
      {"intact",
       whole,
       {"first record", "second, a little longer", "third", "fourth one"},
       {},
       0,
       true,
       4},
      {"garbage before the second record",
       whole.substr(0, at[1]) + garbage + whole.substr(at[1]),
       {"first record", "second, a little longer", "third", "fourth one"},
       {{at[1], 16}},
       0,
       true,
       4},
      {"a payload byte of the second changed",
       flip(at[1] + journal::kHeaderSize + 3),
       {"first record", "third", "fourth one"},
       {{at[1], r2}},
       0,
       true,
       4},
      {"its checksum changed",
       flip(at[1]),
       {"first record", "third", "fourth one"},
       {{at[1], r2}},
       0,
       true,
       4},
      {"its length past the end",
       set_length(1, 0x00ffffff),
       {"first record", "third", "fourth one"},
       {{at[1], r2}},
       0,
       true,
       4},
      {"its length shorter",
       set_length(1, 3),
       {"first record", "third", "fourth one"},
       {{at[1], r2}},
       0,
       true,
       4},
      {"its type unknown",
       flip(at[1] + 8),
       {"first record", "third", "fourth one"},
       {{at[1], r2}},
       0,
       true,
       4},
      {"two damages",
       flip(at[0] + 12).substr(0, at[3]) + garbage + whole.substr(at[3]),
       {"second, a little longer", "third", "fourth one"},
       {{at[0], at[1] - at[0]}, {at[3], 16}},
       0,
       true,
       4},
      {"the header damaged",
       flip(3),
       {"first record", "second, a little longer", "third", "fourth one"},
       {{0, at[0]}},
       0,
       true,
       0},
      {"a record taken out whole: not to be seen here",
       whole.substr(0, at[1]) + whole.substr(at[2]),
       {"first record", "third", "fourth one"},
       {},
       0,
       true,
       4},
      {"cut inside the last record: torn",
       whole.substr(0, whole.size() - 4),
       {"first record", "second, a little longer", "third"},
       {},
       whole.size() - 4 - at[3],
       true,
       4},
      {"cut inside a header: torn",
       whole.substr(0, at[3] + 5),
       {"first record", "second, a little longer", "third"},
       {},
       5,
       true,
       4},
      {"zeros after the end (data the disk never got): torn",
       whole + std::string(4096, '\0'),
       {"first record", "second, a little longer", "third", "fourth one"},
       {},
       4096,
       true,
       4},
      {"garbage after the end: damage",
       whole + garbage + garbage,
       {"first record", "second, a little longer", "third", "fourth one"},
       {},
       32,
       false,
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const journal::Contents got = ParseJournal(c.bytes);
    std::vector<std::string> payloads;
    for (const journal::Record& r : got.records)
      if (r.type != RecordType::kHeader) payloads.push_back(r.payload);
    EXPECT_EQ(payloads, c.payloads);
    ASSERT_EQ(got.gaps.size(), c.gaps.size());
    for (size_t i = 0; i < c.gaps.size(); ++i) {
      EXPECT_EQ(got.gaps[i].offset, c.gaps[i].offset) << "gap " << i;
      EXPECT_EQ(got.gaps[i].bytes, c.gaps[i].bytes) << "gap " << i;
    }
    EXPECT_EQ(got.dropped_bytes, c.dropped);
    EXPECT_EQ(got.tail_torn, c.torn);
    EXPECT_EQ(got.generation, c.generation);
  }
}

SubmissionBegin Begin(int64_t serial, int32_t order) {
  SubmissionBegin b;
  b.Key = {serial, order};
  b.Last = order == 2;
  b.PipeNo = 3;
  b.SplitCount = 2;
  b.Mobile = "13800000001";
  b.Content = "It''s 汉字";
  b.User = "operator";
  b.AdvertText = "【退订回T】";
  return b;
}

SubmissionReply Reply(int64_t serial, int32_t order, const std::string& text) {
  return {{serial, order}, OutcomeOfReply(text)};
}

TEST_F(JournalFileTest, PendingSegmentsSurviveAReopenAndDoneOnesGo) {
  {
    SubmissionJournal j(DefaultEnv(), path_);
    j.Begin(Begin(7, 1));
    j.Reply(Reply(7, 1, "success;0;R1"));
    j.Begin(Begin(7, 2));
    j.Reply(Reply(7, 2, "success;0;R2"));
    j.Begin(Begin(8, 1));  // the process dies during this call
    j.Done({7, 1});
  }
  SubmissionJournal j(DefaultEnv(), path_);
  std::vector<PendingSubmission> pending = j.Pending();
  ASSERT_EQ(pending.size(), 2u);
  const SubmissionBegin& b = pending[0].Begin;
  EXPECT_TRUE((b.Key == SubmissionKey{7, 2}));
  EXPECT_TRUE(b.Last);
  EXPECT_EQ(b.PipeNo, 3);
  EXPECT_EQ(b.SplitCount, 2);
  EXPECT_EQ(b.Mobile, "13800000001");
  EXPECT_EQ(b.Content, "It''s 汉字");
  EXPECT_EQ(b.User, "operator");
  EXPECT_EQ(b.AdvertText, "【退订回T】");
  ASSERT_TRUE(pending[0].Reply);
  EXPECT_EQ(pending[0].Reply->Result.Reference, "R2");
  EXPECT_TRUE((pending[1].Begin.Key == SubmissionKey{8, 1}));
  EXPECT_FALSE(pending[1].Reply) << "the call in flight has no reply";
  j.Done({7, 2});
  j.Done({8, 1});
  EXPECT_TRUE(j.Pending().empty());
  EXPECT_NE(ReadFile(path_), "") << "a small journal is kept until its worker ends";
  j.EmptyIfDone();
  const JournalScan kept = ScanJournal(ReadFile(path_));
  ASSERT_EQ(kept.Settled.size(), 2u) << "the segments archived from an outcome are kept a while";
  EXPECT_TRUE((kept.Settled[0].Begin.Key == SubmissionKey{7, 1}));
  EXPECT_EQ(kept.Settled[1].Reply.Result.Reference, "R2");
  EXPECT_TRUE(kept.Pending.empty());
  j.Settled().SetSpan(Millis(0));
  j.EmptyIfDone();
  const journal::Contents emptied = ParseJournal(ReadFile(path_));
  ASSERT_EQ(emptied.records.size(), 1u) << "nothing kept: only the header is left";
  EXPECT_EQ(emptied.generation, kept.Generation + 1) << "emptied into the next generation";
  SubmissionJournal again(DefaultEnv(), dir_.File("send-1-2.journal"));
  again.Settled().SetSpan(Millis(0));
  for (int i = 1; i <= 400; ++i) {
    SubmissionBegin b = Begin(i, 1);
    b.Content = std::string(4000, 'x');
    again.Begin(b);
    again.Done({i, 1});
  }
  EXPECT_LT(ReadFile(dir_.File("send-1-2.journal")).size(), size_t{1} << 20)
      << "written anew once past a megabyte";
}

// A record written behind a torn one could never be read back: the tail is cut on opening.
TEST_F(JournalFileTest, RecordsAfterATornTailAreReadBack) {
  {
    SubmissionJournal j(DefaultEnv(), path_);
    j.Begin(Begin(7, 1));
  }
  WriteFile(path_, ReadFile(path_) + std::string("\x01\x02\x03", 3));
  {
    SubmissionJournal j(DefaultEnv(), path_);
    EXPECT_EQ(j.DroppedBytes(), 3u);
    j.Reply(Reply(7, 1, "success;0;R1"));
  }
  SubmissionJournal j(DefaultEnv(), path_);
  ASSERT_EQ(j.Pending().size(), 1u);
  ASSERT_TRUE(j.Pending()[0].Reply);
  EXPECT_EQ(j.Pending()[0].Reply->Result.Reference, "R1");
  EXPECT_EQ(j.DroppedBytes(), 0u);
}

TEST(SubmissionRecordTest, ARecordCutShortDoesNotDecode) {
  const std::string whole = EncodeBegin(Begin(1, 1));
  ASSERT_TRUE(DecodeBegin(whole));
  for (size_t n : {size_t{0}, size_t{8}, whole.size() - 1})
    EXPECT_FALSE(DecodeBegin(whole.substr(0, n)));
  EXPECT_FALSE(DecodeBegin(whole + "x"));
  EXPECT_FALSE(DecodeDone(EncodeOutcome(Reply(1, 1, "r"))));
  const std::string outcome = EncodeOutcome(Reply(1, 1, "success;0;R"));
  EXPECT_FALSE(DecodeOutcome(outcome.substr(0, outcome.size() - 1)));
}

// What became of a call comes back as it was read when it came: a hold whose cause holds the
// word "success" stays a hold, or the replay would archive a segment that was never sent.
TEST_F(JournalFileTest, AnOutcomeComesBackAsItWasReadWhenItCame) {
  const SubmissionReply held = Reply(7, 1, "hold;no success today");
  const SubmissionReply failed = {{7, 2}, OutcomeOfFailure("HTTP 500; reset")};
  {
    SubmissionJournal j(DefaultEnv(), path_);
    j.Begin(Begin(7, 1));
    j.Reply(held);
    j.Begin(Begin(7, 2));
    j.Reply(failed);
  }
  SubmissionJournal j(DefaultEnv(), path_);
  const std::vector<PendingSubmission> pending = j.Pending();
  ASSERT_EQ(pending.size(), 2u);
  ASSERT_TRUE(pending[0].Reply && pending[1].Reply);
  const Outcome& first = pending[0].Reply->Result;
  EXPECT_TRUE(first.Held());
  EXPECT_EQ(first.Cause, "no success today");
  EXPECT_EQ(first.Reply, "hold;no success today");
  const Outcome& second = pending[1].Reply->Result;
  EXPECT_EQ(second.What, Outcome::Kind::Rejected);
  EXPECT_TRUE(second.NoReply);
  EXPECT_EQ(second.Cause, "HTTP 500; reset") << "a failure's text is its cause, ';' and all";
}

// Journals written before outcomes were recorded hold the reply's text and its flags: they are
// still read, each reply taken as its flags said.
TEST_F(JournalFileTest, RepliesOfTheEarlierFormAreStillRead) {
  struct Case {
    bool accepted, call_failed, held;
    const char* reply;
    Outcome::Kind kind;
    const char *reference, *cause;
  } cases[] = {
      {true, false, false, "success;0;R1", Outcome::Kind::Accepted, "R1", ""},
      {false, false, false, "fail;no balance", Outcome::Kind::Rejected, "", "no balance"},
      {false, true, false, "Timeout; was reached", Outcome::Kind::Rejected, "",
       "Timeout; was reached"},
      {false, false, true, "hold;rate", Outcome::Kind::Held, "", "rate"},
  };
  {
    JournalWriter w(DefaultEnv(), path_);
    int32_t order = 0;
    for (const Case& c : cases) {
      w.Append(RecordType::kBegin, EncodeBegin(Begin(9, ++order)));
      w.Append(RecordType::kReply,
               EncodeLegacyReply({9, order}, c.accepted, c.call_failed, c.reply, c.held));
    }
  }
  SubmissionJournal j(DefaultEnv(), path_);
  EXPECT_EQ(j.DroppedBytes(), 0u);
  const std::vector<PendingSubmission> pending = j.Pending();
  ASSERT_EQ(pending.size(), std::size(cases));
  for (size_t i = 0; i < pending.size(); ++i) {
    SCOPED_TRACE(cases[i].reply);
    ASSERT_TRUE(pending[i].Reply);
    const Outcome& o = pending[i].Reply->Result;
    EXPECT_EQ(o.What, cases[i].kind);
    EXPECT_EQ(o.Reference, cases[i].reference);
    EXPECT_EQ(o.Cause, cases[i].cause);
    EXPECT_EQ(o.Reply, cases[i].reply);
  }
  const std::string held_form = EncodeLegacyReply({9, 1}, false, false, "hold;x", true);
  EXPECT_FALSE(DecodeReply(held_form.substr(0, held_form.size() - 1))) << "a cut held field";
}

// Journals of the earlier format have no header and no times in their done records: they are
// read as generation 0, damage in them found as in any other.
TEST_F(JournalFileTest, AJournalOfTheEarlierFormatIsReadAndItsDamageFound) {
  std::string bytes;
  for (int i = 1; i <= 3; ++i)
    bytes += JournalWriter::Frame(RecordType::kBegin, EncodeBegin(Begin(i, 1)));
  const size_t third =
      bytes.rfind(JournalWriter::Frame(RecordType::kBegin, EncodeBegin(Begin(3, 1))));
  bytes.insert(third, "not a record at all");
  bytes += JournalWriter::Frame(RecordType::kDone, EncodeDone({1, 1}));
  const JournalScan scan = ScanJournal(bytes);
  EXPECT_EQ(scan.Generation, 0u);
  EXPECT_FALSE(scan.HasHeader);
  ASSERT_EQ(scan.Damage.size(), 1u);
  EXPECT_EQ(scan.Damage[0].offset, third);
  EXPECT_EQ(scan.Damage[0].bytes, 19u);
  ASSERT_EQ(scan.Pending.size(), 2u) << "the begins of 2 and 3, the one after the damage too";
  EXPECT_EQ(scan.Pending[1].Begin.Key.Serial, 3);
}

// A record that checks out but does not decode as its kind is damage too: the ledger takes only
// what its own writer wrote.
TEST_F(JournalFileTest, ARecordThatDoesNotDecodeIsDamage) {
  std::string bytes = JournalWriter::Frame(RecordType::kHeader, journal::EncodeHeader(1));
  const size_t odd = bytes.size();
  bytes += JournalWriter::Frame(RecordType::kBegin, "checks out, decodes as nothing");
  bytes += JournalWriter::Frame(RecordType::kBegin, EncodeBegin(Begin(5, 1)));
  const JournalScan scan = ScanJournal(bytes);
  ASSERT_EQ(scan.Damage.size(), 1u);
  EXPECT_EQ(scan.Damage[0].offset, odd);
  ASSERT_EQ(scan.Pending.size(), 1u);
  EXPECT_EQ(scan.Pending[0].Begin.Key.Serial, 5);
}

// The settled segments stay over a rewrite of the file as long as they are kept, pending ones
// always; what is no longer kept goes with the next rewrite, and each rewrite is a generation.
TEST_F(JournalFileTest, ARewriteKeepsWhatIsPendingAndWhatIsKept) {
  VirtualEnv clock(VirtualEnv::LocalTime(2026, 12, 25, 9));
  const auto settle = [](SubmissionJournal& j, int64_t serial) {
    SubmissionBegin b = Begin(serial, 1);
    b.Content = std::string(4000, 'x');
    j.Begin(b);
    j.Reply(Reply(serial, 1, "success;0;R" + std::to_string(serial)));
    j.Done({serial, 1});
  };
  {
    SubmissionJournal j(clock, path_);
    j.Begin(Begin(1000, 1));  // in flight when the process dies
    for (int64_t i = 1; i <= 400; ++i) settle(j, i);
    const JournalScan scan = ScanJournal(ReadFile(path_));
    EXPECT_GT(scan.Generation, 1u) << "written anew past a megabyte";
    EXPECT_EQ(scan.Settled.size(), 400u) << "every settled segment kept over the rewrite";
    ASSERT_EQ(scan.Pending.size(), 1u);
    clock.Advance(std::chrono::minutes(10));
    settle(j, 401);
    j.EmptyIfDone();
  }
  const size_t size = ReadFile(path_).size();
  EXPECT_LT(size, size_t{20000}) << "what is no longer kept went with the rewrite";
  SubmissionJournal again(clock, path_);
  EXPECT_EQ(again.Settled().Keys(), (std::vector<SubmissionKey>{{401, 1}}));
  ASSERT_EQ(again.Pending().size(), 1u);
  EXPECT_EQ(again.Pending()[0].Begin.Key.Serial, 1000);
}

// Segments are settled in no particular order of their serials (a held one goes out later, the
// pending set is another order again): a rewrite keeps every one of them.
TEST_F(JournalFileTest, ARewriteKeepsSegmentsSettledInAnyOrder) {
  VirtualEnv clock(VirtualEnv::LocalTime(2026, 12, 25, 9));
  SubmissionJournal j(clock, path_);
  j.Begin(Begin(200, 1));  // in flight
  for (int64_t i = 400; i >= 1; --i) {
    SubmissionBegin b = Begin(i == 200 ? 401 : i, 1);
    b.Content = std::string(4000, 'x');
    j.Begin(b);
    j.Reply(Reply(b.Key.Serial, 1, "success;0;R" + std::to_string(b.Key.Serial)));
    j.Done(b.Key);
  }
  const JournalScan scan = ScanJournal(ReadFile(path_));
  EXPECT_GT(scan.Generation, 1u) << "written anew past a megabyte";
  EXPECT_EQ(scan.Settled.size(), 400u) << "every settled segment kept over the rewrite";
  ASSERT_EQ(scan.Pending.size(), 1u);
  EXPECT_EQ(scan.Pending[0].Begin.Key.Serial, 200);
}

}  // namespace
}  // namespace sptavrel
