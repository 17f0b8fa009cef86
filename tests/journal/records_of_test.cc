// What a journal written anew keeps (RecordsOf): the intact records of the wanted segments, as
// they lie in the file and in its order, and nothing else: not the header, not another segment's
// records, not a record that checks out but does not decode as its kind; the records after a
// damaged stretch still count, as the full scan takes them.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "src/contracts/gateway_replies.h"
#include "src/journal/journal_reader.h"
#include "src/journal/journal_writer.h"
#include "src/ledger/journal_scan.h"

namespace sptavrel {
namespace {

using journal::JournalWriter;
using journal::RecordType;

std::string BeginOf(int64_t serial) {
  SubmissionBegin b;
  b.Key = {serial, 1};
  b.Mobile = "1380000000" + std::to_string(serial);
  b.Content = "text " + std::to_string(serial);
  return JournalWriter::Frame(RecordType::kBegin, EncodeBegin(b));
}

std::string OutcomeOf(int64_t serial) {
  return JournalWriter::Frame(
      RecordType::kOutcome,
      EncodeOutcome({{serial, 1}, OutcomeOfReply("success;0;R" + std::to_string(serial))}));
}

std::string DoneOf(int64_t serial) {
  return JournalWriter::Frame(RecordType::kDone, EncodeDone({serial, 1}, 1000));
}

TEST(RecordsOfTest, TheWantedSegmentsIntactRecordsInTheirOrderAndNothingElse) {
  // A begin whose payload leads with segment 1's key but decodes as nothing.
  std::string odd = EncodeDone({1, 1});
  odd += "and then something no begin holds";
  const std::string bytes =
      JournalWriter::Frame(RecordType::kHeader, journal::EncodeHeader(3)) + BeginOf(1) +
      BeginOf(2) + OutcomeOf(1) + "a stretch of damage" + BeginOf(3) + DoneOf(1) +
      JournalWriter::Frame(RecordType::kBegin, odd) + OutcomeOf(3) + DoneOf(2);
  const std::set<SubmissionKey> wanted{{1, 1}, {3, 1}};

  const std::string kept = RecordsOf(bytes, wanted);
  EXPECT_EQ(kept, BeginOf(1) + OutcomeOf(1) + BeginOf(3) + DoneOf(1) + OutcomeOf(3));
  // Read back as the next start reads it: 1 settled, 3 in flight with its outcome, no damage.
  const JournalScan scan = ScanJournal(kept);
  EXPECT_TRUE(scan.Damage.empty());
  ASSERT_EQ(scan.Settled.size(), 1u);
  EXPECT_EQ(scan.Settled[0].Begin.Key.Serial, 1);
  ASSERT_EQ(scan.Pending.size(), 1u);
  EXPECT_EQ(scan.Pending[0].Begin.Key.Serial, 3);
  EXPECT_TRUE(scan.Pending[0].Reply.has_value());

  EXPECT_EQ(RecordsOf(bytes, {}), "");
  EXPECT_EQ(RecordsOf(bytes, {{9, 1}}), "");
  EXPECT_EQ(RecordsOf("", wanted), "");
}

}  // namespace
}  // namespace sptavrel
