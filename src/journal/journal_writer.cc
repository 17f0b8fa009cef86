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
  if (payload.size() > kMaxPayload) throw JournalError("journal record too long for " + path_);
  std::string record;
  record.reserve(kHeaderSize + payload.size());
  std::string covered(1, static_cast<char>(type));
  covered.append(payload);
  PutFixed32(record, MaskCrc(Crc32c(covered)));
  PutFixed32(record, static_cast<uint32_t>(payload.size()));
  record.append(covered);
  // A short write leaves a torn record that a reader drops; so is this submission's record.
  if (file_->Append(record) != record.size())
    throw JournalError("short write to " + path_ + " (disk full?)");
}

void JournalWriter::Sync() { file_->Sync(); }

void JournalWriter::TruncateTo(size_t size) { file_->Truncate(size); }

}  // namespace sptavrel::journal
