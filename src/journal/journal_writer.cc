/*
 * Frames records into a staging buffer, writes that buffer with one append, and swaps the whole
 * file for a new one when the journal is rewritten or set aside. Append and Sync both go through
 * Flush, so records reach the file in the order they were staged. Once a failed append could not
 * be cut back, Flush refuses to write staged records until Replace has put a new file in place.
 */
#include "src/journal/journal_writer.h"

#include "platform/fs/durable.h"
#include "src/journal/file_source.h"

namespace sptavrel::journal {
namespace {

// Low byte first: 300 (0x12C) goes out as 2C 01 00 00.
void PutFixed32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

JournalWriter::JournalWriter(Env& env, std::string path)
    : env_(env), path_(std::move(path)), file_(env.OpenLockedFile(path_)) {
  created_ = file_->Created();
  if (created_) {
    file_->Sync();
    env_.SyncFolder(fs::FolderOf(path_));
  }
}

JournalWriter::~JournalWriter() = default;

std::string JournalWriter::ReadAll() const { return file_->ReadAll(); }

// Framed straight into `out`: a record staged for every gateway call costs no copy of its own.
void JournalWriter::AppendFrame(std::string& out, RecordType type, std::string_view payload) {
  const char kind = static_cast<char>(type);
  // Type and payload are summed without joining them; the reader checks the same bytes as one
  // stretch from offset 8 of the record.
  PutFixed32(out, MaskCrc(Crc32c(std::string_view(&kind, 1), payload)));
  PutFixed32(out, static_cast<uint32_t>(payload.size()));
  out.push_back(kind);
  out.append(payload);
}

std::string JournalWriter::Frame(RecordType type, std::string_view payload) {
  std::string record;
  record.reserve(kHeaderSize + payload.size());
  AppendFrame(record, type, payload);
  return record;
}

void JournalWriter::Append(RecordType type, std::string_view payload) {
  Stage(type, payload);
  Flush();
}

void JournalWriter::Stage(RecordType type, std::string_view payload) {
  if (payload.size() > kMaxPayload) throw JournalError("journal record too long for " + path_);
  AppendFrame(staged_, type, payload);
}

void JournalWriter::Flush() {
  if (staged_.empty()) return;
  if (torn_) throw JournalError(path_ + " ends in a record cut short that could not be taken off");
  std::string records;
  // Emptied before the append, so records of a failed write do not go out again with a later one.
  records.swap(staged_);
  const size_t before = file_->Size();
  if (file_->Append(records) == records.size()) return;
  // A record after a torn one would make the torn bytes lie inside the file, where they read as
  // damage: the torn part is taken off again, and when that fails nothing more is written.
  try {
    file_->Truncate(before);
  } catch (const FileError&) {
    torn_ = true;
  }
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

void JournalWriter::Rewrite(uint64_t generation, const KeepRecord& keep) {
  SettleStaged(keep);
  Replace(generation, keep);
}

void JournalWriter::KeepAside(const std::string& aside, uint64_t generation,
                              const KeepRecord& keep) {
  SettleStaged(keep);
  file_->Rename(aside);
  Replace(generation, keep);
}

void JournalWriter::SettleStaged(const KeepRecord& keep) {
  if (keep)
    Flush();
  else
    staged_.clear();  // nothing of them is wanted
}

void JournalWriter::Replace(uint64_t generation, const KeepRecord& keep) {
  constexpr size_t kPiece = 1 << 20;
  const std::string header = Frame(RecordType::kHeader, EncodeHeader(generation));
  file_ = env_.ReplaceLockedFile(path_, [&](const std::function<void(std::string_view)>& append) {
    append(header);
    if (!keep) return;
    // file_ is still the old file here, since it is assigned only after the new one is made; after
    // KeepAside it is the renamed one.
    FileSource source(*file_, file_->Size());
    std::string piece;
    WalkRecords(source, [&](const RecordView& r) {
      // The old file's header record is offered too, so a keep that takes it puts a second header
      // behind the new one.
      if (!keep(r)) return;
      // The view lasts only until the source is next read, so the record is copied.
      piece.append(r.bytes);
      if (piece.size() < kPiece) return;
      append(piece);
      piece.clear();
    });
    if (!piece.empty()) append(piece);
  });
  torn_ = false;
}

}  // namespace sptavrel::journal
