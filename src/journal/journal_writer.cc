#include "src/journal/journal_writer.h"

namespace sptavrel::journal {
namespace {

void PutFixed32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

JournalWriter::JournalWriter(Env& env, std::string path)
    : path_(std::move(path)), file_(env.OpenLockedFile(path_)) {}

JournalWriter::~JournalWriter() = default;

std::string JournalWriter::ReadAll() const { return file_->ReadAll(); }

void JournalWriter::Append(RecordType type, std::string_view payload) {
  Stage(type, payload);
  Flush();
}

void JournalWriter::Stage(RecordType type, std::string_view payload) {
  if (payload.size() > kMaxPayload) throw JournalError("journal record too long for " + path_);
  std::string covered(1, static_cast<char>(type));
  covered.append(payload);
  PutFixed32(staged_, MaskCrc(Crc32c(covered)));
  PutFixed32(staged_, static_cast<uint32_t>(payload.size()));
  staged_.append(covered);
}

void JournalWriter::Flush() {
  if (staged_.empty()) return;
  std::string records;
  records.swap(staged_);
  // A short write leaves a torn record that a reader drops, and the records after it.
  if (file_->Append(records) != records.size())
    throw JournalError("short write to " + path_ + " (disk full?)");
}

void JournalWriter::Sync() {
  Flush();
  file_->Sync();
}

void JournalWriter::TruncateTo(size_t size) {
  staged_.clear();
  file_->Truncate(size);
}

}  // namespace sptavrel::journal
