#include "src/journal/journal_reader.h"

namespace sptavrel::journal {
namespace {

uint32_t Fixed32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return uint32_t{u[0]} | uint32_t{u[1]} << 8 | uint32_t{u[2]} << 16 | uint32_t{u[3]} << 24;
}

}  // namespace

Contents ParseJournal(std::string_view bytes) {
  Contents out;
  size_t pos = 0;
  while (bytes.size() - pos >= kHeaderSize) {
    const char* header = bytes.data() + pos;
    const uint32_t length = Fixed32(header + 4);
    const uint8_t type = static_cast<uint8_t>(header[8]);
    if (length > kMaxPayload || length > bytes.size() - pos - kHeaderSize) break;
    if (type == 0 || type > kLastType) break;
    // The checksum covers the type byte and the payload, which follow each other.
    const std::string_view covered = bytes.substr(pos + 8, 1 + length);
    if (UnmaskCrc(Fixed32(header)) != Crc32c(covered)) break;
    out.records.push_back({static_cast<RecordType>(type), std::string(covered.substr(1)), pos});
    pos += kHeaderSize + length;
  }
  out.dropped_bytes = bytes.size() - pos;
  return out;
}

}  // namespace sptavrel::journal
